package fuzz
import rego.v1

g := {"a": ["b", "c"], "b": ["c"], "c": ["a"], "d": []}
reach := graph.reachable(g, ["a"])
paths := graph.reachable_paths(g, {"a"})
patched := json.patch({"a": [1]}, [{"op": "add", "path": "/a/-", "value": 2}, {"op": "test", "path": "/a/0", "value": 1}])
matches := net.cidr_contains_matches(["10.0.0.0/8", "192.168.0.0/16"], {"x": "10.1.2.3", "y": "192.168.1.1"})
merged := object.union_n([{"a": {"b": 1}}, {"a": {"c": 2}}, {"d": 3}])
subset := object.subset([1, 2, 1, 2, 3], [1, 2, 3])
filtered := json.filter({"a": [{"b": 1}, {"c": 2}]}, ["a/0/b", ["a", 1]])
removed := json.remove({"a": [5, 6, 7]}, ["a/1", "a/1"])
found := [indexof_n("aaaa", "aa"), strings.any_prefix_match(["ab", "cd"], ["c"]), strings.replace_n({"a": "b"}, "aaa")]
walked := [p | walk({"a": [1, {"b": 2}]}, [p, _])]

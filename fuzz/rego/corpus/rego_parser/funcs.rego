package p

f(x) := y if { y := x * 2 } else := 0
f(_) := 1 if false

g := [f(n) | n := numbers.range(1, 3)[_]]
h := {k: v | some k, v in {"a": 1}}
s := {1, 2} | {3} & {3} - set()

package p.q
import data.p.q as z

x := z.y
y := input.a[0]
w := object.get(input, ["a", 2, "b"], "d")
c := 1, 2 in [0, 1]

package p

v contains msg if {
	some i, r in input.a
	is_object(r)
	msg := sprintf("%d: %v", [i, r])
}

obj[k] := count(k) if some k in ["ab", "c"]

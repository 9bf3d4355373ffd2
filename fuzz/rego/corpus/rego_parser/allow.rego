package p
import rego.v1

default allow := false

allow if {
	some x in input.a
	x == 1
	not input.deny
}

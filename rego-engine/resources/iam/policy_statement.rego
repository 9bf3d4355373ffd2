# Statement checks of identity policies are made by the builtin that
# identity_policy.rego calls.
#
# Policy documents as the resource-policy, trust-policy and managed-policy
# rules read them: the resolved document, or the object a JSON text holds. A
# text that Fn::Sub or Fn::Join builds with values known only at deployment
# resolves to nothing; its marker keeps the text, which iam_policy_document
# reads with each such value standing for a text.
package resources

import rego.v1

_built_policy_document(name, path) := doc if {
	not resolve(name, path)
	built := resolve_preserving_conditionals(name, path)
	is_string(built.__dynamic)
	doc := iam_policy_document(built)
	doc != built
}

_policy_document(name, path) := iam_policy_document(resolve(name, path))

_policy_document(name, path) := _built_policy_document(name, path)

# The object a document written as JSON text holds.
_policy_text_document(name, path) := iam_policy_document(text) if {
	text := resolve(name, path)
	is_string(text)
}

_policy_text_document(name, path) := _built_policy_document(name, path)

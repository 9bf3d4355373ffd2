# Parameter defaults against their own constraints, password-like names
# without NoEcho, and empty export names.
package structure

import rego.v1

_is_cdl_type(t) if t == "CommaDelimitedList"

_is_cdl_type(t) if startswith(t, "List<")

_default_path(name) := concat("", ["Parameters/", name, "/Default"])

_not_in_allowed_values_msg := "Parameter '%s' Default '%s' is not in AllowedValues %s"

# Parameters whose Default must be one of a non-empty AllowedValues list.
_constrained_defaults contains name if {
	some name, parameter in input.parameters
	parameter.default != null
	is_array(parameter.allowedValues)
	count(parameter.allowedValues) > 0
}

violation contains make_diag_at("F2012", "FATAL", "", _default_path(name), msg) if {
	cfn_rule_active("F2012")
	some name in _constrained_defaults
	parameter := input.parameters[name]
	not _is_cdl_type(parameter.type)
	not parameter.default in parameter.allowedValues
	msg := sprintf(_not_in_allowed_values_msg, [name, parameter.default, render_list(parameter.allowedValues)])
}

violation contains make_diag_at("F2012", "FATAL", "", _default_path(name), msg) if {
	cfn_rule_active("F2012")
	some name in _constrained_defaults
	parameter := input.parameters[name]
	_is_cdl_type(parameter.type)
	some piece in split(parameter.default, ",")
	element := trim_space(piece)
	not element in parameter.allowedValues
	msg := sprintf(_not_in_allowed_values_msg, [name, element, render_list(parameter.allowedValues)])
}

violation contains make_diag_at("F2015", "FATAL", "", _default_path(name), msg) if {
	cfn_rule_active("F2015")
	some name, parameter in input.parameters
	is_string(parameter.default)
	is_string(parameter.allowedPattern)
	not _is_cdl_type(parameter.type)
	parameter.allowedPatternValid == true
	parameter.defaultMatchesAllowedPattern == false
	msg := sprintf("Parameter '%s' Default '%s' does not match AllowedPattern '%s'", [name, parameter.default, parameter.allowedPattern])
}

violation contains make_diag_at("F2015", "FATAL", "", _default_path(name), msg) if {
	cfn_rule_active("F2015")
	some name, parameter in input.parameters
	is_string(parameter.default)
	is_string(parameter.allowedPattern)
	_is_cdl_type(parameter.type)
	parameter.allowedPatternValid == true
	parameter.defaultMatchesAllowedPattern == false
	msg := sprintf("Parameter '%s' Default does not match AllowedPattern '%s'", [name, parameter.allowedPattern])
}

violation contains make_diag_at("F2015", "FATAL", "", _default_path(name), msg) if {
	cfn_rule_active("F2015")
	some name, parameter in input.parameters
	is_string(parameter.default)
	parameter.minLength != null
	count(parameter.default) < parameter.minLength
	msg := sprintf("Parameter '%s' Default length %d is less than MinLength %d", [name, count(parameter.default), parameter.minLength])
}

violation contains make_diag_at("F2015", "FATAL", "", _default_path(name), msg) if {
	cfn_rule_active("F2015")
	some name, parameter in input.parameters
	is_string(parameter.default)
	parameter.maxLength != null
	count(parameter.default) > parameter.maxLength
	msg := sprintf("Parameter '%s' Default length %d exceeds MaxLength %d", [name, count(parameter.default), parameter.maxLength])
}

violation contains make_diag_at("F2015", "FATAL", "", _default_path(name), msg) if {
	cfn_rule_active("F2015")
	some name, parameter in input.parameters
	parameter.type == "Number"
	value := _default_integer(parameter.default)
	parameter.minValue != null
	value < parameter.minValue
	msg := sprintf("Parameter '%s' Default %d is less than MinValue %d", [name, value, parameter.minValue])
}

violation contains make_diag_at("F2015", "FATAL", "", _default_path(name), msg) if {
	cfn_rule_active("F2015")
	some name, parameter in input.parameters
	parameter.type == "Number"
	value := _default_integer(parameter.default)
	parameter.maxValue != null
	value > parameter.maxValue
	msg := sprintf("Parameter '%s' Default %d exceeds MaxValue %d", [name, value, parameter.maxValue])
}

# A Number parameter's Default read as a signed 64-bit decimal integer: an
# optional sign, then decimal digits and nothing else, within the 64-bit
# range. Any other Default ("5.0", "1e1", " 5") has no value here, and the
# MinValue and MaxValue tests skip it.
_default_integer(text) := to_number(_signed(magnitude, negative)) if {
	is_string(text)
	regex.match(`^[+-]?[0-9]+$`, text)
	negative := startswith(text, "-")
	magnitude := _without_leading_zeros(trim_left(text, "+-"))
	_within_int64(magnitude, negative)
}

_without_leading_zeros(digits) := trimmed if {
	trimmed := trim_left(digits, "0")
	trimmed != ""
} else := "0"

_signed(magnitude, true) := concat("", ["-", magnitude])

_signed(magnitude, false) := magnitude

_within_int64(magnitude, negative) if count(magnitude) < 19

_within_int64(magnitude, negative) if {
	count(magnitude) == 19
	magnitude <= _int64_limit(negative)
}

_int64_limit(true) := "9223372036854775808"

_int64_limit(false) := "9223372036854775807"

_password_like_words := ["password", "passphrase", "secret"]

violation contains make_diag_at("W2509", "WARN", "", concat("", ["Parameters/", name]), msg) if {
	cfn_rule_active("W2509")
	some name, parameter in input.parameters
	parameter.type == "String"
	parameter.noEcho != true
	_password_like(lower(name))
	_password_like(_secret_words_of_name(name))
	not _holds_no_secret(parameter)
	msg := sprintf("Parameter '%s' appears to be a password but does not have NoEcho set to true", [name])
}

_password_like(text) if {
	some word in _password_like_words
	contains(text, word)
}

# The words of a name, lower-cased: runs of ASCII letters and digits, split
# where a lower-case letter or a digit meets a capital ("dbPassword"), before
# the last capital of a run of capitals followed by a lower-case letter
# ("HECToken"), and between letters and digits. Every other character
# separates words.
_name_words(name) := [lower(word) | some word in regex.split(`[^A-Za-z0-9]+`, spaced); word != ""] if {
	camel := regex.replace(name, `([a-z0-9])([A-Z])`, "${1} ${2}")
	capitals := regex.replace(camel, `([A-Z])([A-Z][a-z])`, "${1} ${2}")
	digits := regex.replace(capitals, `([A-Za-z])([0-9])`, "${1} ${2}")
	spaced := regex.replace(digits, `([0-9])([A-Za-z])`, "${1} ${2}")
}

# Words that, after the sensitive word, make the name that of a reference to
# the secret or of a property of it: TokenSecretName, DbSecretArn,
# PasswordMinLength, DefaultPasswordPolicy, SecretsKmsKey.
_secret_reference_words := {"arn", "id", "kms", "length", "name", "policy"}

# Verbs that make the word after them a switch: GenerateSecret, RotatePassword.
_switch_verbs := {"enable", "generate", "rotate", "use"}

# The name's words that may still name the secret itself, joined: those after
# the last reference word, less each one that follows a switch verb.
_secret_words_of_name(name) := concat("", [word |
	some i, word in words
	i >= start
	not _follows_switch_verb(words, i)
]) if {
	words := _name_words(name)
	start := _after_last_reference_word(words)
}

_after_last_reference_word(words) := max(found) + 1 if {
	found := [i | some i, word in words; _secret_reference_words[word]]
	count(found) > 0
} else := 0

_follows_switch_verb(words, i) if {
	i > 0
	_switch_verbs[words[i - 1]]
}

# A parameter whose AllowedValues list every value it can take, or whose
# AllowedPattern admits only ARNs, holds no secret to hide.
_holds_no_secret(parameter) if count(parameter.allowedValues) > 0

_holds_no_secret(parameter) if _admits_only_arns(parameter.allowedPattern)

# An AllowedPattern that opens with "arn:" (after an optional "^"; the whole
# value must match) not made optional, with no alternation outside a group of
# plain alternatives. Escaped characters and groups holding no bracket are set
# aside before the last test.
_admits_only_arns(pattern) if {
	is_string(pattern)
	regex.match(`^\^?arn:([^?*{]|$)`, pattern)
	plain := regex.replace(pattern, `(?s)\\.`, "")
	not contains(regex.replace(plain, `\([^()\[\]]*\)`, ""), "|")
}

violation contains make_diag_at("F6005", "FATAL", "", concat("", ["Outputs/", name, "/Export/Name"]), msg) if {
	cfn_rule_active("F6005")
	some name, output in input.outputs
	output.exportName == ""
	msg := sprintf("Output '%s' Export Name must not be empty", [name])
}

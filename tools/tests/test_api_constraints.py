"""The generator's reading of the API definitions' documentation and
patterns (api_constraints.py): which documented values count as examples a
kept pattern must accept, and which patterns are enumerations by another
name."""

import unittest

import api_constraints

# Names the model of these cases holds (api_constraints.api_names gives them
# in lower case), and operations of other services.
NAMES = {"kmskeyid", "createcluster", "stopping"}
OPERATIONS = {"assumerole"}


class DocumentedExamples(unittest.TestCase):
    def test_examples(self):
        cases = [
            # Code spans and the value after an example phrase, without
            # markup or sentence punctuation; a code span after a phrase
            # counts once.
            ("<p>The domain, such as <code>auth.example.com</code>. A prefix alone, such as "
             "<code>myprefix</code>.</p>", ["auth.example.com", "myprefix"]),
            ("<p>The type of instance (for example, <code>t2.micro</code>).</p>", ["t2.micro"]),
            ("<p>Default is <code>&quot;on&quot;</code>.</p>", ["on"]),
            ("<p>The provider of the service, such as CodeDeploy.</p>", ["CodeDeploy"]),
            ("<p>The start of the window, e.g. TUE:03:30.</p>", ["TUE:03:30"]),
            ("<p>For example, 'offensive-words' lists the words.</p>", ["offensive-words"]),
            # Running text after a phrase is no value.
            ("<p>Set it when you change something, such as a modified template.</p>", []),
            ("<p>Any service, for example Amazon S3.</p>", []),
            # Placeholders only show the form of a value.
            ("<p>The form: <code>arn:aws:acm-pca:<i>region</i>:<i>account</i>:certificate-authority/"
             "<i>id</i></code>.</p>", []),
            ("<p>The format <code>arn:partition:iam::account:role/role-name-with-path</code>.</p>", []),
            ("<p>Names such as <code>19.*customized_string*</code> or <code>&lt;name&gt;</code>.</p>", []),
            ("<p>With the principal set to <code>*</code>.</p>", []),
            # Code spans that name the API, in any letter case, or a permission.
            ("<p>The <code>KmsKeyId</code> of <code>CreateCluster</code>, until <code>Stopping</code>.</p>", []),
            ("<p>The role needs <code>iam:PassRole</code> and trusts <code>AssumeRole</code>.</p>", []),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(api_constraints.documented_examples(text, NAMES, OPERATIONS), expected)

    def test_patterns_apply_to_the_whole_value(self):
        pattern = "^[a-z0-9](?:[a-z0-9\\-]{0,61}[a-z0-9])?$"
        self.assertTrue(api_constraints.accepts_all(pattern, ["myprefix", "us-east-1"]))
        self.assertFalse(api_constraints.accepts_all(pattern, ["myprefix", "auth.example.com"]))
        # Unanchored in the definitions, anchored as the services apply it.
        self.assertFalse(api_constraints.accepts_all("[a-z]+", ["abc1"]))
        self.assertTrue(api_constraints.accepts_all("[a-z]+", []))


class LiteralAlternatives(unittest.TestCase):
    def test_alternatives(self):
        cases = [
            ("(notebook-al1-v1|notebook-al2-v1)", ["notebook-al1-v1", "notebook-al2-v1"]),
            ("^(?:(alpha|beta))$", ["alpha", "beta"]),
            ("^a\\.b$|^c$", ["a.b", "c"]),
            # Not an alternation of literal names.
            ("lambda:GetLayerVersion", None),
            ("(\\$LATEST|[0-9]+)", None),
            ("(Mon|Tue):([01]\\d)", None),
            ("(a|b)+", None),
            ("^Elasticsearch_[0-9]{1}\\.[0-9]{1,2}$|^OpenSearch_[0-9]{1,2}\\.[0-9]{1,2}$", None),
        ]
        for pattern, expected in cases:
            with self.subTest(pattern=pattern):
                self.assertEqual(api_constraints.literal_alternatives(pattern), expected)


if __name__ == "__main__":
    unittest.main()

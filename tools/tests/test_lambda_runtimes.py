"""The generator's Lambda runtime lists: the packages' classification,
overruled by the dates of the Lambda Developer Guide against the reference
date, and the lifecycle entries with their successors."""

import unittest

import generate

REFERENCE = "2026-12-13"


def row(deprecated, create_block, update_block):
    return {"deprecated": deprecated, "create_block": create_block, "update_block": update_block,
            "page": "https://docs.aws.amazon.com/lambda/latest/dg/lambda-runtimes.html", "row": "r"}


def list_of(doc, name):
    return [k for k in ("current", "deprecated", "create_blocked", "eol") if name in doc[k]]


class Classification(unittest.TestCase):
    def test_lists(self):
        dates = {
            "python2.7": row("2021-07-15", "2021-07-15", "2022-05-30"),
            "python3.10": row("2026-10-31", "2026-11-30", "2027-01-15"),
            "dotnet8": row("2026-11-10", "2027-02-01", "2027-03-03"),
            "dotnet9": row("2026-11-10", "", ""),
            "python3.14": row("2029-06-30", "2029-07-31", "2029-08-31"),
            "nodejs4.3-edge": row("2019-04-30", "2019-04-30", "2019-04-30"),
            "provided.al2023": row("2029-06-30", "2029-07-31", "2029-08-31"),
            "dotnet10": row("2028-11-14", "2028-12-14", "2029-01-15"),
            "nodejs24.x": row("2028-04-30", "2028-06-01", "2028-07-01"),
        }
        current = {"python3.10", "python3.14", "dotnet8", "dotnet10", "provided.al2023", "nodejs24.x",
                   "python3.15"}
        deprecated = {"python2.7", "go1.x"}
        doc = generate.classify_runtimes(current, deprecated, dates, REFERENCE)
        cases = [
            # (runtime, list, lifecycle entry or None)
            ("python2.7", "eol", {"deprecated": "2021-07-15", "create_block": "2021-07-15",
                                  "update_block": "2022-05-30", "successor": "python3.14"}),
            ("python3.10", "create_blocked", {"deprecated": "2026-10-31", "create_block": "2026-11-30",
                                              "update_block": "2027-01-15", "successor": "python3.14"}),
            ("dotnet8", "deprecated", {"deprecated": "2026-11-10", "create_block": "2027-02-01",
                                       "update_block": "2027-03-03", "successor": "dotnet10"}),
            # No block dates scheduled: deprecated by its deprecation date alone.
            ("dotnet9", "deprecated", {"deprecated": "2026-11-10", "create_block": "", "update_block": "",
                                       "successor": "dotnet10"}),
            # Dates in the future: current, and the newest of its language has no successor.
            ("python3.14", "current", {"deprecated": "2029-06-30", "create_block": "2029-07-31",
                                       "update_block": "2029-08-31", "successor": None}),
            # Named by no package: classified by its dates.
            ("nodejs4.3-edge", "eol", {"deprecated": "2019-04-30", "create_block": "2019-04-30",
                                       "update_block": "2019-04-30", "successor": "nodejs24.x"}),
            # Without dates the packages decide; a deprecated one has no entry.
            ("go1.x", "deprecated", None),
            ("python3.15", "current", {"deprecated": "", "create_block": "", "update_block": "",
                                       "successor": None}),
        ]
        for name, expected_list, entry in cases:
            with self.subTest(name):
                self.assertEqual(list_of(doc, name), [expected_list])
                self.assertEqual(doc["lifecycle"].get(name), entry)

    def test_dated_rows_must_hold(self):
        bad = [
            # A date not in ISO form.
            ({"python3.9": dict(row("Dec 15, 2025", "", ""))}, set()),
            # A row without its citation.
            ({"python3.9": dict(row("2025-12-15", "", ""), page="")}, set()),
            # The packages call it deprecated and its dates are all ahead.
            ({"python3.9": row("2030-01-01", "2030-02-01", "2030-03-01")}, {"python3.9"}),
        ]
        for dates, deprecated in bad:
            with self.subTest(dates=dates):
                with self.assertRaises(SystemExit):
                    generate.classify_runtimes(set(), deprecated, dates, REFERENCE)


if __name__ == "__main__":
    unittest.main()

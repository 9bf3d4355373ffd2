// Guard policy language: parse rules files, load documents whose every node
// knows its path, evaluate rules to PASS / FAIL / SKIP, and read back a tree
// of evaluation records and its summary of non-compliant checks.
//
// The six steps a caller takes for one rules file and one document:
//
//   #include "lang/guard/src/guard.h"
//   namespace guard = stackvet::lang::guard;
//
//   // 1. Parse. nullopt: the text holds no rules (blank, comments, lets only).
//   auto parsed = guard::parse_rules_file(text, "policies/s3.guard");
//   if (!parsed.ok()) return parsed.error().message;      // "... at line L, column C"
//   if (!parsed.value()) return no_rules;
//   const guard::RulesFile& file = *parsed.value();
//   for (const guard::Rule& r : file.rules) r.name;        // file order; "default" holds
//                                                          // clauses outside rules
//   // 2. Load the document: JSON text (load_json), YAML text (load_yaml), or
//   //    any tree built with guard::ValueBuilder. The root's path is "".
//   auto doc = guard::load_json(json_text);
//   // 3.-4. Evaluate (recording on by default), naming the data.
//   auto run = guard::evaluate(file, doc.value(), "template.json");
//   if (!run.ok()) return run.error().message;             // budget, depth, regex limits
//   if (run->status != guard::Status::Fail) return no_failures;
//   // 5. The final record (a File record; present while recording is on).
//   const guard::Record& record = *run->record;
//   // 6. Summarise: one Rule report per failed rule, its failed checks inside.
//   auto summary = guard::summarize(record);
//   for (const guard::Report& rule : summary->non_compliant)
//     for (const guard::Report& check : rule.children)
//       switch (check.kind) {
//         case guard::ReportKind::Clause:       // check.context, check.custom_message,
//                                               // check.value->path() (resolved), or the
//                                               // value reached + check.remaining_query
//         case guard::ReportKind::Block:        // unresolved: value reached + remaining query
//         case guard::ReportKind::Disjunction:  // check.children: failed alternatives
//         case guard::ReportKind::Rule:         // a named rule used as a clause: check.name
//           ...
//       }
//
// Paths are the keys and list indexes leading to a value, each preceded by
// "/": "/Resources/Bucket/Properties/Tags/0". Context texts are the clauses
// as written in the rules file (white space as written).
//
// Everything here is safe on untrusted rules and documents: nesting limits
// (kMaxParseDepth, kMaxValueDepth), an evaluation step budget, RE2 for
// regexes where possible and PCRE2 under match/depth/heap limits otherwise.
// Failures caused by the input are returned as values; only internal faults
// (such as running out of memory while parsing) are thrown.
#pragma once

#include "lang/guard/src/ast.h"
#include "lang/guard/src/eval.h"
#include "lang/guard/src/parser.h"
#include "lang/guard/src/regex.h"
#include "lang/guard/src/value.h"

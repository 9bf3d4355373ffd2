/*
 * Decides what kind of effect an AWS API operation has, from its names, the caller's hints and the
 * operation catalog. The three-argument classify_operation holds the rules and returns at the
 * first that applies; the shorter overload supplies the process-wide catalog. When no earlier rule
 * settles it, operation_verb cuts one word out of the operation name and that word is looked up in
 * the tables. The lookups are case-sensitive and match whole words, so table entries must be
 * spelled as they appear in operation names.
 */
#include "aws-cli/src/classify.h"

#include <algorithm>
#include <vector>

namespace stackvet::validation_engine::aws_cli {

// The size in the type must equal the number of words. Too few words would leave empty strings at
// the end, and those would match the empty verb of an empty name.
const std::array<std::string_view, 30> READ_ONLY_VERBS = {
    "Calculate", "Check",    "Compare", "Contains", "Count",    "Decode", "Describe", "Discover",
    "Estimate",  "Filter",   "Find",    "Forecast", "Get",      "Head",   "Is",       "List",
    "Lookup",    "Preview",  "Query",   "Read",     "Resolve",  "Retrieve", "Sample", "Scan",
    "Search",    "Select",   "Simulate", "Validate", "Verify",  "View"};

const std::array<std::string_view, 30> DATA_PLANE_VERBS = {
    "Analyze",  "Chat",    "Complete", "Convert", "Converse",  "Decrypt",   "Deliver",  "Encrypt",
    "Execute",  "Generate", "Infer",   "Invoke",  "Meter",     "Notify",    "Post",     "Predict",
    "Publish",  "Receive", "Recognize", "Render", "Respond",   "Send",      "Signal",   "Sign",
    "Stream",   "Synthesize", "Test",  "Translate", "Upload",  "Write"};

// This table and the next two are consulted together: a verb in any of them keeps the HTTP method
// from being considered. Which of the three holds the word makes no difference to the result.
const std::array<std::string_view, 26> CREATION_VERBS = {
    "Add",      "Run",      "Copy",     "Join",     "Build",    "Clone",     "Index",     "Issue",   "Start",
    "Create",   "Define",   "Deploy",   "Import",   "Invite",   "Launch",    "Submit",    "Install", "Request",
    "Restore",  "Allocate", "Purchase", "Register", "Schedule", "Provision", "Initialize", "Instantiate"};

const std::array<std::string_view, 49> MUTATION_VERBS = {
    "Accept",   "Activate",  "Apply",    "Approve",  "Assign",   "Associate", "Attach",     "Authorize",
    "Change",   "Configure", "Connect",  "Deactivate", "Decrease", "Disable", "Disassociate", "Dissociate",
    "Detach",   "Enable",    "Grant",    "Increase", "Link",     "Lock",      "Merge",      "Modify",
    "Move",     "Promote",   "Put",      "Reboot",   "Refresh",  "Replace",   "Reset",      "Resize",
    "Restart",  "Resume",    "Rotate",   "Set",      "Share",    "Subscribe", "Suspend",    "Swap",
    "Tag",      "Transfer",  "Unassign", "Unlock",   "Unshare",  "Unsubscribe", "Untag",    "Update",
    "Upgrade"};

const std::array<std::string_view, 25> REMOVAL_VERBS = {
    "Abort",   "Block",  "Cancel", "Close",  "Decline", "Delete",  "Deny",     "Deprovision", "Deregister",
    "Destroy", "Discard", "Dispose", "Expire", "Forget", "Leave",  "Purge",    "Reject",      "Release",
    "Remove",  "Retire", "Revoke", "Shutdown", "Stop",  "Terminate", "Unregister"};

const std::array<std::string_view, 4> BATCH_PREFIXES = {"Transact", "Admin", "Batch", "Bulk"};

const std::array<std::string_view, 8> FALLBACK_DATA_PLANE_VERBS = {"Put",    "Post",    "Send",    "Write",
                                                                   "Invoke", "Upload", "Execute", "Publish"};

const std::array<std::string_view, 8> TEMPLATE_OPERATIONS = {
    "CreateChangeSet", "CreateStack", "CreateStackSet", "EstimateTemplateCost",
    "GetTemplateSummary", "UpdateStack", "UpdateStackSet", "ValidateTemplate"};

namespace {

template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Cuts a name where digits meet other characters, where a capital follows a lower-case letter, and
// before the last capital of a run when a lower-case letter follows it. "CreateDBInstance" gives
// Create, DB, Instance; "GetS3Object" gives Get, S, 3, Object. The pieces are views into the
// argument, which must outlive them.
std::vector<std::string_view> words(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char prev = name[i - 1];
    const char c = name[i];
    bool split = is_digit(prev) != is_digit(c);
    if (!split && is_upper(c)) {
      // The bounds test keeps a closing capital in its run, so "CreateVPC" gives Create and VPC.
      split = is_lower(prev) || (is_upper(prev) && i + 1 < name.size() && is_lower(name[i + 1]));
    }
    if (split) {
      out.push_back(name.substr(start, i - start));
      start = i;
    }
  }
  // The loop stores a word only when the next one begins, so the last word is added here. An empty
  // name yields no words.
  if (!name.empty()) out.push_back(name.substr(start));
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (is_lower(c)) c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string operation_verb(std::string_view operation_name) {
  std::vector<std::string_view> w = words(operation_name);
  if (w.empty()) return "";
  // A prefix is dropped only if a word follows it: "AdminCreateUser" gives Create, but "Batch"
  // alone stays Batch. At most one prefix is dropped.
  if (w.size() >= 2 && in(BATCH_PREFIXES, w[0])) return std::string(w[1]);
  return std::string(w[0]);
}

bool is_template_operation(const AwsCliCommandContext& context) {
  return ascii_lower(context.service_name) == "cloudformation" && in(TEMPLATE_OPERATIONS, context.operation_name);
}

std::optional<std::string> cloud_control_type_name(const AwsCliCommandContext& context,
                                                   const schema_validator::SchemaValidator& validator) {
  // A missing parameter, a value that is not text and a type without a schema all give the same
  // empty result, so the caller cannot tell them apart.
  auto it = context.parameters.find("TypeName");
  if (it == context.parameters.end()) return std::nullopt;
  const std::string* type = it->second.if_string();
  if (type == nullptr || !validator.has_schema(*type)) return std::nullopt;
  return *type;
}

Result<OperationClassification, EngineError> classify_operation(const AwsCliCommandContext& context,
                                                                const schema_validator::SchemaValidator& validator) {
  return classify_operation(context, validator, operation_adapters());
}

Result<OperationClassification, EngineError> classify_operation(const AwsCliCommandContext& context,
                                                                const schema_validator::SchemaValidator& validator,
                                                                const OperationCatalog& catalog) {
  using Kind = AwsCliOperationKind;
  const std::string& operation = context.operation_name;

  // Tested before the read-only hint, so a CreateStack hinted as read-only is still classified as
  // a create.
  if (is_template_operation(context)) {
    if (operation == "CreateStack" || operation == "CreateStackSet" || operation == "CreateChangeSet") {
      return OperationClassification{Kind::CloudFormationCreate};
    }
    if (operation == "UpdateStack" || operation == "UpdateStackSet") {
      return OperationClassification{Kind::CloudFormationUpdate};
    }
    // What remains is EstimateTemplateCost, GetTemplateSummary and ValidateTemplate, which take a
    // template but change no stack.
    return OperationClassification{Kind::ReadOnly};
  }
  // Only an explicit true decides. An unset hint and a false one both go on to the rules below.
  if (context.is_read_only.value_or(false)) return OperationClassification{Kind::ReadOnly};

  auto adapter = catalog.find(context.service_name, operation);
  // A catalog fault ends the classification instead of falling back to the verb, which could give
  // a different kind than the adapter would.
  if (!adapter.ok()) return Err{EngineError::message(std::move(adapter).error())};
  // A null adapter means the operation is not catalogued, and the verb decides.
  if (const OperationAdapter* a = adapter.value()) {
    switch (a->phase) {
      case AdapterPhase::Create: return OperationClassification{Kind::CloudFormationCreate, a->cfn_type};
      case AdapterPhase::Update: return OperationClassification{Kind::CloudFormationUpdate, a->cfn_type};
      case AdapterPhase::Delete: return OperationClassification{Kind::CloudFormationDelete, a->cfn_type};
    }
  }

  const std::string verb = operation_verb(operation);
  if (in(READ_ONLY_VERBS, verb)) return OperationClassification{Kind::ReadOnly};
  if (in(DATA_PLANE_VERBS, verb)) return OperationClassification{Kind::DataPlaneMutation};
  // Read-only and data-plane verbs have already returned, so these three tables complete the check
  // for an unknown verb. With a verb such as "Frobnicate", method "get" gives ReadOnly, while
  // "POST" settles nothing and falls through to the mutation rules.
  if (!in(CREATION_VERBS, verb) && !in(MUTATION_VERBS, verb) && !in(REMOVAL_VERBS, verb) && context.http_method) {
    const std::string method = ascii_upper(*context.http_method);
    if (method == "GET" || method == "HEAD") return OperationClassification{Kind::ReadOnly};
  }

  // A mutation.
  if (ascii_lower(context.service_name) == "cloudcontrol" &&
      (operation == "CreateResource" || operation == "UpdateResource" || operation == "DeleteResource")) {
    if (auto type = cloud_control_type_name(context, validator)) {
      // UpdateResource carries the bound type but remains an UnmappedMutation. Without a known
      // type, all three operations drop to the last return and carry no type.
      Kind kind = operation == "CreateResource"   ? Kind::CloudFormationCreate
                  : operation == "DeleteResource" ? Kind::CloudFormationDelete
                                                  : Kind::UnmappedMutation;
      return OperationClassification{kind, std::move(type)};
    }
  }
  // "Put" is also in MUTATION_VERBS, which keeps the HTTP method out of the decision; an
  // uncatalogued PutObject therefore becomes a data-plane mutation here.
  if (in(FALLBACK_DATA_PLANE_VERBS, verb)) return OperationClassification{Kind::DataPlaneMutation};
  return OperationClassification{Kind::UnmappedMutation};
}

}  // namespace stackvet::validation_engine::aws_cli

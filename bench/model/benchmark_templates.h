// The benchmark templates shared by the model and pipeline benchmarks: n
// resources of a few kinds that refer to each other, with conditions,
// mappings, Fn::Sub, Fn::Join, Fn::If and dynamic references, written in JSON
// and in YAML.
#pragma once

#include <cstdio>
#include <string>

namespace stackvet::bench::benchmark_templates {

inline std::string json_template(int n) {
  std::string t = R"({"AWSTemplateFormatVersion": "2010-09-09",
"Parameters": {"Env": {"Type": "String", "AllowedValues": ["dev", "prod"], "Default": "dev"},
               "Size": {"Type": "Number", "Default": "3"}},
"Mappings": {"Region": {"us-east-1": {"Ami": "ami-1"}, "eu-west-1": {"Ami": "ami-2"}}},
"Conditions": {"Prod": {"Fn::Equals": [{"Ref": "Env"}, "prod"]}, "Dev": {"Fn::Not": [{"Condition": "Prod"}]}},
"Resources": {)";
  for (int i = 0; i < n; ++i) {
    // (Built by appending: GCC 12 warns falsely on "R" + std::to_string(i).)
    std::string id = "R";
    id += std::to_string(i);
    std::string prev = "R";
    prev += std::to_string(i > 0 ? i - 1 : 0);
    if (i > 0) t += ",\n";
    switch (i % 3) {
      case 0:
        t += "\"" + id + R"(": {"Type": "AWS::S3::Bucket", "DeletionPolicy": "Retain", "Properties": {
  "BucketName": {"Fn::Sub": "${AWS::StackName}-${Env}-)" + id + R"("},
  "Tags": [{"Key": "Name", "Value": {"Fn::If": ["Prod", "p", {"Ref": "AWS::NoValue"}]}},
           {"Key": "Ami", "Value": {"Fn::FindInMap": ["Region", {"Ref": "AWS::Region"}, "Ami"]}}]}})";
        break;
      case 1:
        t += "\"" + id + R"(": {"Type": "AWS::SNS::Topic", "DependsOn": [")" + prev + R"("], "Properties": {
  "TopicName": {"Fn::Join": ["-", [{"Ref": ")" + prev + R"("}, "topic"]]},
  "DisplayName": "{{resolve:ssm:/app/)" + id + R"(}}"}})";
        break;
      default:
        t += "\"" + id + R"(": {"Type": "AWS::SQS::Queue", "Condition": "Dev", "Properties": {
  "QueueName": {"Fn::GetAtt": [")" + prev + R"(", "TopicName"]},
  "DelaySeconds": {"Ref": "Size"}, "Policy": {"Statement": [{"Effect": "Allow", "Action": "sqs:*"}]}}})";
    }
  }
  t += "},\n\"Outputs\": {\"First\": {\"Value\": {\"Ref\": \"R0\"}}}}";
  return t;
}

inline std::string yaml_template(int n) {
  std::string t = R"(AWSTemplateFormatVersion: '2010-09-09'
Parameters:
  Env: {Type: String, AllowedValues: [dev, prod], Default: dev}
  Size: {Type: Number, Default: '3'}
Mappings:
  Region:
    us-east-1: {Ami: ami-1}
    eu-west-1: {Ami: ami-2}
Conditions:
  Prod: !Equals [!Ref Env, prod]
  Dev: !Not [!Condition Prod]
Resources:
)";
  for (int i = 0; i < n; ++i) {
    // (Built by appending: GCC 12 warns falsely on "R" + std::to_string(i).)
    std::string id = "R";
    id += std::to_string(i);
    std::string prev = "R";
    prev += std::to_string(i > 0 ? i - 1 : 0);
    switch (i % 3) {
      case 0:
        t += "  " + id + ":\n    Type: AWS::S3::Bucket\n    DeletionPolicy: Retain\n    Properties:\n";
        t += "      BucketName: !Sub '${AWS::StackName}-${Env}-" + id + "'\n";
        t += "      Tags:\n        - Key: Name\n          Value: !If [Prod, p, !Ref AWS::NoValue]\n";
        t += "        - Key: Ami\n          Value: !FindInMap [Region, !Ref 'AWS::Region', Ami]\n";
        break;
      case 1:
        t += "  " + id + ":\n    Type: AWS::SNS::Topic\n    DependsOn: [" + prev + "]\n    Properties:\n";
        t += "      TopicName: !Join ['-', [!Ref " + prev + ", topic]]\n";
        t += "      DisplayName: '{{resolve:ssm:/app/" + id + "}}'\n";
        break;
      default:
        t += "  " + id + ":\n    Type: AWS::SQS::Queue\n    Condition: Dev\n    Properties:\n";
        t += "      QueueName: !GetAtt " + prev + ".TopicName\n      DelaySeconds: !Ref Size\n";
        t += "      Policy: {Statement: [{Effect: Allow, Action: 'sqs:*'}]}\n";
    }
  }
  t += "Outputs:\n  First:\n    Value: !Ref R0\n";
  return t;
}

// A template of `n` small resources (about 90 bytes each, so that 111,544 of
// them make just under 10 MiB, the largest template the model reads): queues
// and topics with one literal property each, in JSON.
inline std::string small_resources_json(int n) {
  std::string t = "{\"AWSTemplateFormatVersion\": \"2010-09-09\",\n\"Resources\": {\n";
  t.reserve(static_cast<std::size_t>(n) * 96 + 128);
  char line[160];
  for (int i = 0; i < n; ++i) {
    int len = (i % 2 == 0)
                  ? std::snprintf(line, sizeof line,
                                  "\"Queue%06d\": {\"Type\": \"AWS::SQS::Queue\", \"Properties\": "
                                  "{\"VisibilityTimeout\": %d}}",
                                  i, i % 900)
                  : std::snprintf(line, sizeof line,
                                  "\"Topic%06d\": {\"Type\": \"AWS::SNS::Topic\", \"Properties\": "
                                  "{\"TopicName\": \"topic-name-%06d\"}}",
                                  i, i);
    if (i > 0) t += ",\n";
    t.append(line, static_cast<std::size_t>(len));
  }
  t += "\n}}\n";
  return t;
}

// The same resources in YAML block style.
inline std::string small_resources_yaml(int n) {
  std::string t = "AWSTemplateFormatVersion: '2010-09-09'\nResources:\n";
  t.reserve(static_cast<std::size_t>(n) * 96 + 128);
  char line[160];
  for (int i = 0; i < n; ++i) {
    int len = (i % 2 == 0) ? std::snprintf(line, sizeof line,
                                           "  Queue%06d:\n    Type: AWS::SQS::Queue\n    Properties:\n"
                                           "      VisibilityTimeout: %d\n",
                                           i, i % 900)
                           : std::snprintf(line, sizeof line,
                                           "  Topic%06d:\n    Type: AWS::SNS::Topic\n    Properties:\n"
                                           "      TopicName: topic-name-%06d\n",
                                           i, i);
    t.append(line, static_cast<std::size_t>(len));
  }
  return t;
}

// The resource count of the 10 MiB small-resource template.
inline constexpr int kSmallResources = 111544;

}  // namespace stackvet::bench::benchmark_templates

#include "vscanner/fault_plan.h"

#include <charconv>
#include <limits>

namespace tarn::vscanner {
namespace {

constexpr FaultAction kFaultActions[] = {
    {"status", FaultValue::kNumber, ""},
    {"busy", FaultValue::kNumber, ""},
    {"pad", FaultValue::kNumber, ""},
    {"trim", FaultValue::kNumber, ""},
    {"reply", FaultValue::kWord, "foreign-cmd|foreign-id|short-header"},
    {"drop", FaultValue::kNone, ""},
    {"unplug", FaultValue::kNone, ""},
    {"split", FaultValue::kNumber, ""},
    {"delay", FaultValue::kNumber, ""},
    {"packet", FaultValue::kWord,
     "runt|foreign-id|seq-gap|length-mismatch|total-mismatch|count0|count65535|crc|bad-crc|request-type"},
    {"frame", FaultValue::kWord, "short|stub|cut|bad-marker|length-mismatch|fcs|trailing|wrong-type"},
    {"stale", FaultValue::kNumber, ""},
    // Inside the command handlers.
    {"counter", FaultValue::kWord, "wrong|none"},
};

bool ParseNumber(std::string_view s, int64_t max, int64_t* out) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || v > static_cast<uint64_t>(max)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

bool WordAllowed(std::string_view words, std::string_view word) {
  while (!words.empty()) {
    const size_t bar = words.find('|');
    if (words.substr(0, bar) == word) return true;
    if (bar == std::string_view::npos) break;
    words.remove_prefix(bar + 1);
  }
  return false;
}

const FaultAction* FindAction(std::string_view name) {
  for (const FaultAction& a : kFaultActions) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

}  // namespace

std::span<const FaultAction> FaultActions() { return kFaultActions; }

std::optional<FaultRule> ParseFaultRule(std::string_view text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<FaultRule> {
    if (error) *error = "fault rule '" + std::string(text) + "': " + why;
    return std::nullopt;
  };
  constexpr int64_t kU32 = std::numeric_limits<uint32_t>::max();
  FaultRule rule;
  rule.text = std::string(text);
  bool selector = false;
  const FaultAction* action = nullptr;
  size_t index = 0;
  std::string_view rest = text;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view token = rest.substr(0, colon);
    const size_t eq = token.find('=');
    const std::string_view key = token.substr(0, eq);
    const bool has_value = eq != std::string_view::npos;
    const std::string_view value = has_value ? token.substr(eq + 1) : std::string_view();
    if (token.empty()) return fail("empty part");

    if (index == 0 && (key == "any" || key == "cmd")) {
      selector = true;
      if (key == "any" && has_value) return fail("'any' takes no value");
      if (key == "cmd") {
        int64_t cmd = 0;
        if (!ParseNumber(value, 0xFFFF, &cmd)) return fail("cmd needs a number from 0 to 65535");
        rule.cmd = static_cast<uint16_t>(cmd);
      }
    } else if (action == nullptr) {
      action = FindAction(key);
      if (action == nullptr) return fail("unknown action '" + std::string(key) + "'");
      rule.action = std::string(key);
      switch (action->value) {
        case FaultValue::kNone:
          if (has_value) return fail(rule.action + " takes no value");
          break;
        case FaultValue::kNumber:
          if (!ParseNumber(value, kU32, &rule.number)) return fail(rule.action + " needs a number");
          break;
        case FaultValue::kWord:
          if (!WordAllowed(action->words, value)) {
            return fail(rule.action + " is one of " + std::string(action->words));
          }
          rule.word = std::string(value);
          break;
      }
    } else {
      int64_t* target = key == "count"  ? &rule.count
                        : key == "skip" ? &rule.skip
                        : key == "at"   ? &rule.at
                        : key == "len"  ? &rule.len
                                        : nullptr;
      if (target == nullptr) return fail("unknown modifier '" + std::string(key) + "'");
      if (!ParseNumber(value, kU32, target)) return fail(std::string(key) + " needs a number");
    }
    ++index;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (action == nullptr) return fail("no action");
  if (rule.action == "stale" && selector) return fail("stale applies to the scanner, not to a command");
  if (rule.action == "split" && rule.number == 0) return fail("split needs at least 1 byte");
  if (rule.action == "busy") {
    if (rule.count >= 0) return fail("busy=N already sets the count");
    rule.action = "status";
    rule.count = rule.number;
    rule.number = 10;
  }
  return rule;
}

void FaultPlan::Add(FaultRule rule) {
  rules_.push_back(std::move(rule));
  counts_.emplace_back();
}

void FaultPlan::Clear() {
  rules_.clear();
  counts_.clear();
  firing_.clear();
}

std::span<const FaultRule* const> FaultPlan::Fire(uint16_t cmd_type) {
  firing_.clear();
  for (size_t i = 0; i < rules_.size(); ++i) {
    const FaultRule& rule = rules_[i];
    if (rule.action == "stale" || (rule.cmd && *rule.cmd != cmd_type)) continue;
    Counted& c = counts_[i];
    if (++c.seen <= rule.skip) continue;
    if (rule.count >= 0 && c.fired >= rule.count) continue;
    ++c.fired;
    firing_.push_back(&rule);
  }
  return firing_;
}

}  // namespace tarn::vscanner

#include "vscanner/virtual_scanner.h"

#include <cerrno>
#include <charconv>

namespace tarn::vscanner {
namespace {

bool ParseHex(std::string_view s, uint32_t max, uint32_t* out) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > max) return false;
  *out = v;
  return true;
}

bool ParseErrno(std::string_view s, int* out) {
  static constexpr struct {
    std::string_view name;
    int value;
  } kNames[] = {{"EBUSY", EBUSY}, {"EACCES", EACCES}, {"EIO", EIO},       {"ENODEV", ENODEV},
                {"EPERM", EPERM}, {"EINVAL", EINVAL}, {"ENOENT", ENOENT}, {"ENOMEM", ENOMEM}};
  for (const auto& n : kNames) {
    if (n.name == s) {
      *out = n.value;
      return true;
    }
  }
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 0) return false;
  *out = v;
  return true;
}

}  // namespace

bool SetIdentityOption(std::string_view key, std::string_view value, DeviceIdentity* identity,
                       std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(key) + "=" + std::string(value) + ": " + what;
    return false;
  };
  uint32_t v = 0;
  if (key == "vid" || key == "pid") {
    if (!ParseHex(value, 0xFFFF, &v)) return fail("needs a 16-bit hex number");
    (key == "vid" ? identity->vendor_id : identity->product_id) = static_cast<uint16_t>(v);
  } else if (key == "manufacturer") {
    identity->manufacturer = std::string(value);
  } else if (key == "product") {
    identity->product = std::string(value);
  } else if (key == "interface") {
    identity->interface_name = std::string(value);
  } else if (key == "class") {
    if (!ParseHex(value, 0xFF, &v)) return fail("needs an 8-bit hex number");
    identity->interface_class = static_cast<uint8_t>(v);
  } else if (key == "endpoints") {
    identity->endpoints.clear();
    for (std::string_view rest = value; !rest.empty();) {
      const size_t slash = rest.find('/');
      if (!ParseHex(rest.substr(0, slash), 0xFF, &v) || (v & 0x7F) == 0 || (v & 0x70) != 0) {
        return fail("needs endpoint addresses such as 81/01");
      }
      identity->endpoints.push_back(static_cast<uint8_t>(v));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (identity->endpoints.empty() || identity->endpoints.size() > 30)
      return fail("needs 1 to 30 endpoints");
  } else if (key == "claim-fails") {
    if (!ParseErrno(value, &identity->claim_errno)) return fail("needs an errno number or name");
  } else if (key == "release-fails") {
    if (!ParseErrno(value, &identity->release_errno)) return fail("needs an errno number or name");
  } else if (key == "open-fails" || key == "config-fails") {
    if (value != "1" && value != "0") return fail("is 1 or 0");
    (key == "open-fails" ? identity->open_fails : identity->config_fails) = value == "1";
  } else if (key == "string-fails") {
    for (std::string_view rest = value; !rest.empty();) {
      const size_t slash = rest.find('/');
      const std::string_view which = rest.substr(0, slash);
      if (which == "manufacturer") {
        identity->manufacturer_string_fails = true;
      } else if (which == "product") {
        identity->product_string_fails = true;
      } else if (which == "interface") {
        identity->interface_string_fails = true;
      } else {
        return fail("names manufacturer, product or interface, e.g. manufacturer/interface");
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  } else if (key == "in-overflow") {
    if (value == "babble") {
      identity->in_overflow = InOverflow::kBabble;
    } else if (value == "carry") {
      identity->in_overflow = InOverflow::kCarry;
    } else {
      return fail("is babble or carry");
    }
  } else {
    if (error) *error = "unknown identity option '" + std::string(key) + "'";
    return false;
  }
  return true;
}

bool ParseIdentity(std::string_view keys, DeviceIdentity* identity, std::string* error) {
  while (!keys.empty()) {
    const size_t comma = keys.find(',');
    const std::string_view item = keys.substr(0, comma);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (error) *error = "'" + std::string(item) + "' is not key=value";
      return false;
    }
    if (!SetIdentityOption(item.substr(0, eq), item.substr(eq + 1), identity, error)) return false;
    if (comma == std::string_view::npos) break;
    keys.remove_prefix(comma + 1);
  }
  return true;
}

std::unique_ptr<VirtualScanner> VirtualScanner::Plug(Testbed& testbed, const ScannerOptions& options,
                                                     std::string* error) {
  std::unique_ptr<VirtualScanner> scanner(new VirtualScanner(testbed, options.identity));
  Firmware& fw = scanner->firmware_;
  if (!options.trace_file.empty() && !fw.trace().OpenFile(options.trace_file, error)) return nullptr;
  fw.trace().KeepLines(options.keep_trace);
  fw.RecordRequests(options.record_requests);
  fw.LogFaults(options.log_faults);
  for (const FaultRule& rule : options.faults) fw.AddFault(rule);
  scanner->usb_ = UsbDevice::Plug(testbed, options.identity, fw, error);
  if (!scanner->usb_) return nullptr;
  scanner->usb_->QueueIn([&fw](InQueue& in) { fw.QueueStale(in); });
  return scanner;
}

bool VirtualScanner::Replug(std::string* error) {
  usb_->Unplug();
  retired_.push_back(std::move(usb_));
  firmware_.ResetLink();
  usb_ = UsbDevice::Plug(testbed_, identity_, firmware_, error);
  if (!usb_) {
    usb_ = std::move(retired_.back());  // keep a (gone) device behind usb()
    retired_.pop_back();
    return false;
  }
  return true;
}

}  // namespace tarn::vscanner

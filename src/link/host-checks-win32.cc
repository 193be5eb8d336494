// This PC's subnets and the holders of a UDP port through the IP helper;
// the firewall through its COM interface (INetFwPolicy2), read only.

#include <winsock2.h>
#include <ws2tcpip.h>
// After both, which it builds on.
#include <iphlpapi.h>
// The firewall's interfaces, and what COM needs of them.
#include <netfw.h>
#include <oleauto.h>

#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "link/host-checks.h"
#include "link/ip-helper-win32.h"

namespace ktu {
namespace {

// The file name of process `pid`'s program ("ktu.exe"); empty when it may
// not be asked.
std::string programOf(DWORD pid) {
  // The limited right is enough to ask for the image path, and Windows grants it for more
  // processes than the full query right.
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) {
    return {};
  }
  std::array<wchar_t, 1024> path{};
  // Counted in characters, not bytes. A path that does not fit makes the query fail, and the name
  // comes back empty.
  DWORD size = static_cast<DWORD>(path.size());
  // The answer is kept so that the handle is closed on both the failing and the succeeding way
  // out.
  const BOOL read = ::QueryFullProcessImageNameW(process, 0, path.data(), &size);
  ::CloseHandle(process);
  if (read == FALSE) {
    return {};
  }
  const std::string full = utf8Of(path.data());
  // C:\Tools\ktu.exe gives ktu.exe; a path without a separator is returned whole.
  const std::size_t slash = full.find_last_of("\\/");
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

// One reference to a COM object, released when it goes.
template <typename Interface>
class ComReference {
 public:
  ComReference() = default;
  ~ComReference() {
    if (object_ != nullptr) {
      object_->Release();
    }
  }
  // A copy would release the same single reference a second time.
  ComReference(const ComReference&) = delete;
  ComReference& operator=(const ComReference&) = delete;

  // For a call that stores a new reference here. The old pointer is overwritten without a release,
  // so fill each object at most once.
  Interface** put() { return &object_; }
  void** putVoid() { return reinterpret_cast<void**>(&object_); }
  Interface* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  Interface* object_ = nullptr;
};

// A string that COM handed over, freed when it goes.
class ComString {
 public:
  ComString() = default;
  // SysFreeString accepts null, so a string that was never filled needs no check.
  ~ComString() { ::SysFreeString(text_); }
  ComString(const ComString&) = delete;
  ComString& operator=(const ComString&) = delete;

  BSTR* put() { return &text_; }
  [[nodiscard]] std::string utf8() const { return utf8Of(text_); }

 private:
  BSTR text_ = nullptr;
};

// COM for this thread, for as long as it lives.
class ComApartment {
 public:
  ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    // Only a successful CoInitializeEx is balanced, S_FALSE (already initialized in this model)
    // included. After RPC_E_CHANGED_MODE nothing was added, and uninitializing would take away the
    // thread's existing COM.
    if (SUCCEEDED(result_)) {
      ::CoUninitialize();
    }
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // RPC_E_CHANGED_MODE: the thread has COM already, in the other model,
  // which serves as well.
  [[nodiscard]] bool ready() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  [[nodiscard]] HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

// For example "reading the rules failed with 0x80070005"; eight hex digits and the prefix fit the
// 16 characters with the final zero.
std::string hresultText(std::string_view call, HRESULT result) {
  std::array<char, 16> hex{};
  std::snprintf(hex.data(), hex.size(), "0x%08lx", static_cast<unsigned long>(result));
  return std::string(call) + " failed with " + hex.data();
}

// Each property is read on its own: one that fails keeps the default of FirewallRule, and the rest
// of the rule is still reported.
FirewallRule ruleOf(INetFwRule& rule) {
  FirewallRule read;
  ComString name;
  ComString program;
  ComString ports;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
  NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
  LONG protocol = 0;
  LONG profiles = 0;
  if (SUCCEEDED(rule.get_Name(name.put()))) {
    read.name = name.utf8();
  }
  if (SUCCEEDED(rule.get_ApplicationName(program.put()))) {
    // A rule without a program hands over a null string, which utf8Of turns into the empty text
    // that stands for any program.
    read.program = program.utf8();
  }
  if (SUCCEEDED(rule.get_LocalPorts(ports.put()))) {
    read.localPorts = ports.utf8();
  }
  // VARIANT_TRUE is -1, not 1, hence the comparison with VARIANT_FALSE. A failed read counts as
  // not enabled, and likewise below as not allowing and not inbound.
  read.enabled = SUCCEEDED(rule.get_Enabled(&enabled)) && enabled != VARIANT_FALSE;
  read.allows = SUCCEEDED(rule.get_Action(&action)) && action == NET_FW_ACTION_ALLOW;
  read.inbound = SUCCEEDED(rule.get_Direction(&direction)) && direction == NET_FW_RULE_DIR_IN;
  if (SUCCEEDED(rule.get_Protocol(&protocol))) {
    read.protocol = static_cast<int>(protocol);
  }
  if (SUCCEEDED(rule.get_Profiles(&profiles))) {
    read.profiles = static_cast<std::uint32_t>(profiles);
  }
  return read;
}

}  // namespace

std::optional<int> reversePathFilter(const std::string& /*name*/) {
  return std::nullopt;
}

bool hasReversePathFilter() {
  return false;
}

std::vector<std::string> udpPortHolders(std::uint16_t port) {
  // The table consists of DWORDs, so DWORD gives the buffer the right alignment. AF_INET limits it
  // to IPv4 sockets.
  auto [answer, buffer] = helperTable<DWORD>([](DWORD* table, ULONG* size) {
    return ::GetExtendedUdpTable(table, size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
  });
  std::vector<std::string> holders;
  if (answer != NO_ERROR) {
    return holders;
  }
  const auto* table = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(buffer.data());
  // The struct declares an array of one row; dwNumEntries tells how many really follow. The rows
  // lie in buffer, which must outlive them.
  const std::span<const MIB_UDPROW_OWNER_PID> rows(table->table, table->dwNumEntries);
  // The row keeps the port in network order in its low 16 bits: 6482 (0x1952) reads as 0x5219
  // until ntohs swaps it.
  for (const MIB_UDPROW_OWNER_PID& row : rows) {
    // Pid 0 is no process: the helper does not know the socket's (Wine's
    // gives it for a socket of a program that is not Windows').
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port || row.dwOwningPid == 0) {
      continue;
    }
    const std::string program = programOf(row.dwOwningPid);
    holders.push_back((program.empty() ? std::string("a program") : program) + " (pid " +
                      std::to_string(row.dwOwningPid) + ")");
  }
  return holders;
}

std::optional<FirewallState> firewallState() {
  FirewallState state;
  // Declared before every COM reference so that it is destroyed after them: each Release must come
  // before CoUninitialize.
  const ComApartment apartment;
  if (!apartment.ready()) {
    // Failures are returned as a state with its error set, so that the caller can tell them from a
    // platform without this firewall, which gives nothing.
    state.error = hresultText("CoInitializeEx", apartment.result());
    return state;
  }
  ComReference<INetFwPolicy2> policy;
  HRESULT result = ::CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(INetFwPolicy2), policy.putVoid());
  if (FAILED(result)) {
    state.error = hresultText("opening the firewall policy", result);
    return state;
  }
  LONG profiles = 0;
  result = policy->get_CurrentProfileTypes(&profiles);
  if (FAILED(result)) {
    state.error = hresultText("reading the active profile", result);
    return state;
  }
  state.activeProfiles = static_cast<std::uint32_t>(profiles);
  // The active profiles are a bit set, as a PC can be on several networks at once. With 6 (private
  // and public) the domain profile is skipped, and either of the other two being on sets enabled.
  for (const std::uint32_t profile : {kDomainProfile, kPrivateProfile, kPublicProfile}) {
    VARIANT_BOOL enabled = VARIANT_FALSE;
    if ((state.activeProfiles & profile) != 0 &&
        SUCCEEDED(
            policy->get_FirewallEnabled(static_cast<NET_FW_PROFILE_TYPE2>(profile), &enabled)) &&
        enabled != VARIANT_FALSE) {
      state.enabled = true;
    }
  }
  ComReference<INetFwRules> rules;
  result = policy->get_Rules(rules.put());
  if (FAILED(result)) {
    state.error = hresultText("reading the rules", result);
    return state;
  }
  ComReference<IUnknown> enumerator;
  // The collection hands out its enumerator as a plain IUnknown; the interface that can step
  // through it has to be queried for.
  result = rules->get__NewEnum(enumerator.put());
  ComReference<IEnumVARIANT> each;
  // Queried only when there is an enumerator to ask; the one check below then covers the failure
  // of either call.
  if (SUCCEEDED(result)) {
    result = enumerator->QueryInterface(__uuidof(IEnumVARIANT), each.putVoid());
  }
  if (FAILED(result)) {
    state.error = hresultText("reading the list of rules", result);
    return state;
  }
  VARIANT item;
  ::VariantInit(&item);
  ULONG fetched = 0;
  // Next answers S_FALSE when no rule is left, which ends the loop.
  while (each->Next(1, &item, &fetched) == S_OK && fetched == 1) {
    if (item.vt == VT_DISPATCH && item.pdispVal != nullptr) {
      // Scoped to one round, so its reference is released before the next rule is fetched. It is
      // separate from the one item holds, which VariantClear releases.
      ComReference<INetFwRule> rule;
      if (SUCCEEDED(item.pdispVal->QueryInterface(__uuidof(INetFwRule), rule.putVoid()))) {
        state.rules.push_back(ruleOf(*rule.operator->()));
      }
    }
    ::VariantClear(&item);
  }
  return state;
}

}  // namespace ktu

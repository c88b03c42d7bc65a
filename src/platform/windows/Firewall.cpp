#include "platform/windows/Firewall.h"

#include "platform/windows/WideText.h"

#include <windows.h>

#include <netfw.h>
#include <oleauto.h>

#include <cstdio>

namespace horalis::platform {

namespace {

// COM for this thread, for as long as the caller needs it.
class ComScope {
public:
    ComScope() : m_result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    // Already set up by the thread's owner in another model is fine too.
    bool Usable() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_result;
};

template <typename T> class ComPointer {
public:
    ~ComPointer() {
        if (m_pointer != nullptr)
            m_pointer->Release();
    }
    T** Out() { return &m_pointer; }
    void** OutVoid() { return reinterpret_cast<void**>(&m_pointer); }
    T* operator->() const { return m_pointer; }

private:
    T* m_pointer = nullptr;
};

class Text {
public:
    explicit Text(const std::string& text) : m_text(SysAllocString(Widen(text).c_str())) {}
    ~Text() { SysFreeString(m_text); }
    BSTR Get() const { return m_text; }

private:
    BSTR m_text;
};

std::string Failure(const std::string& what, HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string("the firewall refused ") + what + " (" + code + ")";
}

} // namespace

bool AllowProgramInboundUdp(const std::string& program, const std::string& ruleName,
                            std::string* reason) {
    const auto say = [&](const std::string& text) {
        if (reason != nullptr)
            *reason = text;
    };
    const ComScope com;
    if (!com.Usable()) {
        say("COM could not be started for the firewall");
        return false;
    }
    ComPointer<INetFwPolicy2> policy;
    HRESULT result = CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(INetFwPolicy2), policy.OutVoid());
    if (result == REGDB_E_CLASSNOTREG || result == CO_E_CLASSSTRING ||
        result == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
        say("there is no firewall to configure on this system");
        return true;
    }
    if (FAILED(result)) {
        say(Failure("to be opened", result));
        return false;
    }
    ComPointer<INetFwRules> rules;
    if (FAILED(result = policy->get_Rules(rules.Out()))) {
        say(Failure("its rule list", result));
        return false;
    }
    const Text name(ruleName);
    // A rule of that name from an earlier installation is replaced.
    rules->Remove(name.Get());
    ComPointer<INetFwRule> rule;
    if (FAILED(result = CoCreateInstance(__uuidof(NetFwRule), nullptr, CLSCTX_INPROC_SERVER,
                                         __uuidof(INetFwRule), rule.OutVoid()))) {
        say(Failure("a new rule", result));
        return false;
    }
    const Text application(program);
    const Text description("Answers the management console's queries");
    const bool written = SUCCEEDED(rule->put_Name(name.Get())) &&
                         SUCCEEDED(rule->put_Description(description.Get())) &&
                         SUCCEEDED(rule->put_ApplicationName(application.Get())) &&
                         SUCCEEDED(rule->put_Protocol(NET_FW_IP_PROTOCOL_UDP)) &&
                         SUCCEEDED(rule->put_Direction(NET_FW_RULE_DIR_IN)) &&
                         SUCCEEDED(rule->put_Action(NET_FW_ACTION_ALLOW)) &&
                         SUCCEEDED(rule->put_Profiles(NET_FW_PROFILE2_ALL)) &&
                         SUCCEEDED(rule->put_Enabled(VARIANT_TRUE));
    if (!written) {
        say("the firewall rule could not be described");
        return false;
    }
    if (FAILED(result = rules->Add(*rule.Out()))) {
        say(Failure("the rule for " + program, result));
        return false;
    }
    say("inbound UDP allowed for " + program);
    return true;
}

} // namespace horalis::platform

// ScopeGuard: runs a clean-up action when it goes out of scope, unless dismissed.
//
// A clean-up action runs on paths that are already leaving because of a failure, so it must not
// add one of its own: the IgnoreError policy converts whatever the action throws into the
// system's exception and drops it, and clears the thread's last error and COM error
// information so that no stale failure is left behind for the next caller to misread.
//
//     auto guard = Orvanta::MakeScopeGuard([&] { RegCloseKey(hKey); });
//     ...
//     guard.Dismiss(); // when the clean-up is no longer wanted
#pragma once

#include <type_traits>
#include <utility>

namespace Orvanta
{
// Swallows the exception being handled; called from inside a catch-all handler only.
struct IgnoreError
{
    static void OnError() noexcept;
};

template <typename F, typename TErrorPolicy = IgnoreError>
class ScopeGuard
{
public:
    explicit ScopeGuard(F action) : m_action(std::move(action)), m_bActive(true) {}
    ScopeGuard(ScopeGuard&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
        : m_action(std::move(other.m_action)), m_bActive(std::exchange(other.m_bActive, false))
    {
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ScopeGuard& operator=(ScopeGuard&&) = delete;

    ~ScopeGuard() { Run(); }

    // Runs the action now (once); the destructor then does nothing.
    void Run() noexcept
    {
        if (!std::exchange(m_bActive, false))
            return;
        try
        {
            m_action();
        }
        catch (...)
        {
            TErrorPolicy::OnError();
        }
    }
    void Dismiss() noexcept { m_bActive = false; }
    bool IsActive() const noexcept { return m_bActive; }

private:
    F m_action;
    bool m_bActive;
};

template <typename F>
ScopeGuard<F> MakeScopeGuard(F action)
{
    return ScopeGuard<F>(std::move(action));
}
}

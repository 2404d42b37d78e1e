#pragma once
// The session bus as platform/system uses it (implementation detail).
#include <QDBusConnection>
#include <optional>

namespace platform::system::detail {

// The session bus, or nullopt when there is none; the first miss is logged once.
std::optional<QDBusConnection> sessionBus();
// Logs the failure of a call to a desktop service, once per service name.
void logServiceFailureOnce(const QString& service, const QString& message);

inline constexpr int kCallTimeoutMs = 2000;
inline constexpr char kDesktopFileName[] = "pellamo.desktop";

}  // namespace platform::system::detail

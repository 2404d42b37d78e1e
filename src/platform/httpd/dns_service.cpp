/*
 * Advertises one DNS-SD service through an Avahi threaded poll. publish stores the service fields,
 * creates the poll and a client, and starts the poll thread. Once the client reports running,
 * addService creates an entry group, adds the service and commits it. A name collision, whether at
 * add time or later from the group's state, swaps the name for Avahi's alternative and adds the
 * service again. The recursive mutex serialises the caller's thread and the Avahi callbacks;
 * withdraw stops the poll before taking it to release everything.
 */
#include "platform/httpd/dns_service.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <mutex>

namespace platform::httpd {
namespace {

// Avahi takes "_http._tcp" and "local"; DNS-SD texts often carry the final dot.
std::string withoutFinalDot(std::string s) {
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

struct DnsServicePublisher::Impl {
    // Guards the fields below against the Avahi thread; recursive because the first
    // client callback comes from inside avahi_client_new, on the publishing thread.
    std::recursive_mutex mutex;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::string type, domain, name;
    std::uint16_t port = 0;

    // Called with the poll's lock held (or before the poll runs).
    void addService(AvahiClient* c) {
        if (!group) group = avahi_entry_group_new(c, &Impl::groupChanged, this);
        if (!group) return;
        // An empty name becomes the client's host name at the first add, so publishedName reports
        // that name afterwards.
        if (name.empty()) name = avahi_client_get_host_name(c);
        const char* dom = domain.empty() ? nullptr : domain.c_str();
        int err = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                name.c_str(), type.c_str(), dom, nullptr, port, nullptr);
        // On a collision the name is replaced and the add retried, repeating until an alternative
        // is accepted or another error occurs.
        if (err == AVAHI_ERR_COLLISION) {
            rename();
            return addService(c);
        }
        // Any other error leaves the group uncommitted.
        if (err >= 0) avahi_entry_group_commit(group);
    }

    void rename() {
        char* alternative = avahi_alternative_service_name(name.c_str());
        name = alternative;
        avahi_free(alternative);
    }

    static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
        std::lock_guard lock(self->mutex);
        self->rename();
        avahi_entry_group_reset(g);
        self->addService(avahi_entry_group_get_client(g));
    }

    static void clientChanged(AvahiClient* c, AvahiClientState state, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (state == AVAHI_CLIENT_S_RUNNING) {
            std::lock_guard lock(self->mutex);
            self->addService(c);
        } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
            std::lock_guard lock(self->mutex);
            if (self->group) avahi_entry_group_reset(self->group);
        }
    }

    void release() {
        if (poll) avahi_threaded_poll_stop(poll);
        // The client is freed before the poll it runs on, and the pointers are nulled so that a
        // later release or withdraw does nothing.
        if (client) avahi_client_free(client);  // frees the group: the service is withdrawn
        if (poll) avahi_threaded_poll_free(poll);
        poll = nullptr;
        client = nullptr;
        group = nullptr;
    }
};

DnsServicePublisher::DnsServicePublisher() : impl_(std::make_unique<Impl>()) {}
DnsServicePublisher::~DnsServicePublisher() { withdraw(); }

std::optional<std::string> DnsServicePublisher::publish(const std::string& type, const std::string& domain,
                                                        const std::string& name, std::uint16_t port) {
    // Publishing again first withdraws the previous registration, so one object advertises at most
    // one service.
    withdraw();
    Impl& d = *impl_;
    std::lock_guard lock(d.mutex);
    d.type = withoutFinalDot(type);
    d.domain = withoutFinalDot(domain);
    d.name = name;
    d.port = port;
    d.poll = avahi_threaded_poll_new();
    if (!d.poll) return std::string("cannot create the Avahi event loop");
    int err = 0;
    d.client = avahi_client_new(avahi_threaded_poll_get(d.poll), AvahiClientFlags(0), &Impl::clientChanged, &d, &err);
    if (!d.client) {
        avahi_threaded_poll_free(d.poll);
        d.poll = nullptr;
        return std::string(avahi_strerror(err));
    }
    avahi_threaded_poll_start(d.poll);
    return std::nullopt;
}

void DnsServicePublisher::withdraw() {
    Impl& d = *impl_;
    // Stop the Avahi thread first, outside our mutex, since its callbacks take it.
    AvahiThreadedPoll* poll;
    {
        std::lock_guard lock(d.mutex);
        poll = d.poll;
    }
    if (poll) avahi_threaded_poll_stop(poll);
    std::lock_guard lock(d.mutex);
    d.release();
    d.name.clear();
}

std::string DnsServicePublisher::publishedName() const {
    std::lock_guard lock(impl_->mutex);
    // Reported only while a client exists, so the name is empty after withdraw or a failed
    // publish.
    return impl_->client ? impl_->name : std::string();
}

}  // namespace platform::httpd

// IP multicast in a network namespace of the test's own (unshare -n), so
// that the groups joined and the datagrams sent stay inside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "jip.h"
#include "private_network.h"
#include "tests/support/thrown_error.h"

namespace {

using zt_test::thrown;

void multicastInThisNamespace() {
    const unsigned short port = 47123;
    const JInetAddr group("239.255.7.7", port), any(0, 0), anyAtPort(0, port);

    auto e = thrown([&] { JIPMulticastSocket none(group, false, false, any, nullptr, "none"); });
    ASSERT_NE(e, nullptr);
    ASSERT_NE(dynamic_cast<JTextError*>(e.get()), nullptr);
    EXPECT_STREQ(static_cast<JTextError*>(e.get())->getText(),
                 "specify sender or receiver or both for ip multicast socket");

    JIPMulticastSocket receiver(group, false, true, any, nullptr, "receiver");
    receiver.JSocket::bind(anyAtPort);
    EXPECT_STREQ(static_cast<JISocket&>(receiver).getTypeName(), "ipm");
    JIPMulticastSocket both(group, true, true, any, nullptr, "both");
    both.JSocket::bind(anyAtPort);
    both.setTTL(32);
    EXPECT_EQ(both.sendTo("to the group", 12, 0, group), 12);
    receiver.setReadTimeout(5000);
    char buffer[64];
    ASSERT_EQ(receiver.read(buffer, sizeof buffer), 12);
    EXPECT_EQ(std::string(buffer, 12), "to the group");

    // A sender only turns loopback off: its datagrams reach no socket of
    // this machine, its own group members included. On the loopback device
    // every datagram comes back through the device itself, so this part
    // needs the veth pair.
    if (std::getenv("ZT_MULTICAST_ON_LO")) return;
    JIPMulticastSocket sender(group, true, false, any, nullptr, "sender");
    EXPECT_EQ(sender.sendTo("quiet", 5, 0, group), 5);
    receiver.setReadTimeout(300);
    auto quiet = thrown([&] { receiver.read(buffer, sizeof buffer); });
    ASSERT_NE(quiet, nullptr);
    EXPECT_NE(dynamic_cast<JTimeoutError*>(quiet.get()), nullptr);
}

}  // namespace

TEST(JIPMulticastSocket, JoinsSendsAndReceivesInAPrivateNetwork) {
    if (zt_test::inPrivateNetwork()) {
        multicastInThisNamespace();
        return;
    }
    // The group's route goes out of one end of a veth pair, whose other end
    // has no address: datagrams reach this machine's sockets only through
    // multicast loopback. Without veth the loopback device serves instead.
    zt_test::rerunInPrivateNetwork("JIPMulticastSocket.JoinsSendsAndReceivesInAPrivateNetwork",
                                   "if ip link add v0 type veth peer name v1 2>/dev/null; then "
                                   "ip addr add 10.9.9.1/24 dev v0 && ip link set v0 up && ip link set v1 up && "
                                   "ip route add 224.0.0.0/4 dev v0 && $RUN; else "
                                   "ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
                                   "ZT_MULTICAST_ON_LO=1 $RUN; fi");
}

// What a reload hands the next listener: it comes back whole through the environment
// text, and a text that names descriptors which are no sockets (or is no carry-over at
// all) hands over nothing.
#include "board/listener/carry_over.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using board::CarriedCaller;
using board::CarryOver;
using board::DecodeCarryOver;
using board::EncodeCarryOver;

// Decoding looks at the descriptors themselves, so the tests need real ones: the pair are sockets,
// and the lock is an open file that is no socket. Each test can then put either kind where the
// other belongs.
class CarryOverText : public testing::Test {
protected:
  CarryOverText() {
    // EXPECT is used because a constructor cannot hold googletest's ASSERT macros, which return
    // from the function.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    lock = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~CarryOverText() override {
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(lock);
  }
  int pair[2]{-1, -1};
  int lock = -1;
};

TEST_F(CarryOverText, ACarryOverComesBackWhole) {
  CarryOver carried;
  carried.listeners = {{"telnet", pair[0]}, {"web", pair[1]}};
  carried.lock = lock;
  CarriedCaller caller;
  caller.pid = 4242;
  // The web listener above names this same descriptor; the test relies on both entries being kept.
  caller.channel = pair[1];
  caller.node = 3;
  caller.hashing = true;
  // This value needs more than 32 bits, so a narrower type anywhere on the way through the text
  // would change it.
  caller.accepted = 123456789012345;
  caller.acceptedAt = 1'800'000'000;
  caller.transport = "ssh";
  caller.peer = "[::1]:40404";
  caller.source = "v6:0000:0000:0000:0000/64";
  // The second caller turns request, hashing and queued the other way round, so a flag that was
  // lost or swapped with another shows up in one of the two.
  CarriedCaller request = caller;
  request.pid = 4243;
  request.node = 0;
  request.request = true;
  request.hashing = false;
  request.queued = true;
  request.peer.clear(); // an empty field survives too
  carried.callers = {caller, request};

  const std::optional<CarryOver> back = DecodeCarryOver(EncodeCarryOver(carried));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->listeners, carried.listeners);
  EXPECT_EQ(back->lock, lock);
  ASSERT_EQ(back->callers.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const CarriedCaller &want = carried.callers[i], &got = back->callers[i];
    EXPECT_EQ(got.pid, want.pid);
    EXPECT_EQ(got.channel, want.channel);
    EXPECT_EQ(got.node, want.node);
    EXPECT_EQ(got.request, want.request);
    EXPECT_EQ(got.hashing, want.hashing);
    EXPECT_EQ(got.queued, want.queued);
    EXPECT_EQ(got.accepted, want.accepted);
    EXPECT_EQ(got.acceptedAt, want.acceptedAt);
    EXPECT_EQ(got.transport, want.transport);
    EXPECT_EQ(got.peer, want.peer);
    EXPECT_EQ(got.source, want.source);
  }
}

TEST_F(CarryOverText, WhatIsNoSocketIsLeftOutAndABrokenTextIsRefused) {
  // Each line is well formed, so the text as a whole is accepted and only entries fall away:
  // telnet names the open lock file, ssh a number not expected to be open, and the caller's
  // channel is the lock file again. Only web names a socket.
  const std::string text = "listen telnet " + std::to_string(lock) + "\nlisten ssh 999\nlisten web " +
                           std::to_string(pair[0]) + "\nlock " + std::to_string(pair[0]) + "\ncaller 7 " +
                           std::to_string(lock) + " 1 0 0 0 1 1 telnet 127.0.0.1:1 v4:127.0.0.1\n";
  const std::optional<CarryOver> back = DecodeCarryOver(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->listeners, (std::map<std::string, int>{{"web", pair[0]}}));
  EXPECT_EQ(back->lock, -1); // a socket is no lock file
  EXPECT_TRUE(back->callers.empty());

  // Here the form is wrong, and one bad line refuses the whole text: a listener without a
  // descriptor, a caller with too few fields, an unknown first word, and a lock that is no number.
  for (const std::string broken : {"listen telnet\n", "caller 7 3 1\n", "hello 1\n", "lock x\n"})
    EXPECT_FALSE(DecodeCarryOver(broken)) << broken;
}

} // namespace

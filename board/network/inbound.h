// What binkd leaves in the inbound: bare packets and ArcMail bundles, read as units that
// are tossed whole or moved to bad/ whole, and the link passwords the packets must carry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/data/board_ini.h"
#include "board/network/ftn_address.h"
#include "board/network/packet.h"

namespace board::ftn {

struct Link {
  Address address;
  std::string password; // empty: none
  std::string host;
};

// The links of [ftn], their passwords read from their files. Throws BoardError for a
// password file that cannot be read.
std::vector<Link> ReadLinks(const std::filesystem::path &boardDirectory, const FtnSettings &settings);
std::vector<Address> OwnAddresses(const FtnSettings &settings);

// "1a2b3c4d.mo0" and the like (any case).
bool IsBundleName(const std::string &name);
bool IsPacketName(const std::string &name);

// The packets of one inbound file (a packet, or a ZIP bundle's packets). Throws PacketError
// for another archiver, a file with a path name, or a packet that breaks a bound.
std::vector<Packet> ReadInboundFile(const std::string &name, const std::string &bytes);

} // namespace board::ftn

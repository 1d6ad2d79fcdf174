// Live user counts of a site and of a box, read from the hashes that other
// services of the platform keep in Redis. Their contents are not trusted:
// every problem counts as 0, with an error line where it says so below.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelmoadmin::controller::handler {

inline constexpr char kBoxRoomInfoMap[] = "box_room_info_map";
inline constexpr char kBoxSiteInfoMap[] = "box_site_info_map";

// The room ids of a site in list order; nothing when the database read fails.
using RoomLister = std::function<std::optional<std::vector<std::string>>(int64_t site_id)>;

// Sum over the rooms of the integer part of "userCount" in each room's entry
// of "box_room_info_map". A room without an entry, with an entry that is not
// a JSON object (logged) or without a numeric "userCount" adds nothing.
int64_t SumRoomUserCounts(const std::vector<std::string>& room_ids);

// The same per room, in the order of `room_ids`: what each adds to the sum.
std::vector<int64_t> RoomUserCounts(const std::vector<std::string>& room_ids);

// GetSiteUserNum of each of these sites, all of which have a company row,
// from one read of the rooms of every company and pipelined reads of their
// entries: the sites count 0 when the rooms cannot be read.
std::map<int64_t, int64_t> GetCompaniesUserNum(const std::vector<int64_t>& site_ids);

// The users live in a site's rooms: the rooms come from `list_rooms`; a
// failed read or no rooms give 0.
int64_t GetSiteUserNum(int64_t site_id, const RoomLister& list_rooms);

// The same over the site's rooms as the database holds them.
int64_t GetSiteUserNum(int64_t site_id);

// The users live on one box for a site: "user_number" inside the JSON text
// kept under the box code in the site's entry of "box_site_info_map".
int64_t GetBoxUserNum(int64_t site_id, const std::string& box_code);

}  // namespace kelmoadmin::controller::handler

// The front end compiled into the studio: the table the build generates from
// frontend/dist (see cmake/EmbedAssets.cmake), and the shell's names for its
// types.
#pragma once

#include "core/embedded_assets.hpp"

namespace talmosk::core {

const AssetTable& embedded_front_end();

}  // namespace talmosk::core

namespace talmosk::shell {

using core::AssetTable;
using core::EmbeddedAsset;
using core::embedded_front_end;

}  // namespace talmosk::shell

/*
 * Builds connection records from an id and an asset, consulting only the asset's first connection
 * for the parent id.
 */
#include "plugin/connection.h"

namespace kyt::plugin {

uint32_t ParentIDOf(const pb::Asset* asset) {
  if (!asset || asset->Connections.empty() || !asset->Connections[0]) return 0;
  return asset->Connections[0]->ParentConnectionId;
}

std::shared_ptr<Connection> NewConnection(uint32_t id, const pb::Asset* asset) {
  return std::make_shared<BaseConnection>(id, ParentIDOf(asset));
}

}  // namespace kyt::plugin

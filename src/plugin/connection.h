// A provider's connection to one asset: the interface the framework keeps, the base record that
// provider connections embed, and the Close a connection may offer.
#pragma once

#include <cstdint>
#include <memory>

#include "plugin/plugin.kyt.h"

namespace kyt::plugin {

namespace pb = ::tarvoln::providers::v1;

class Connection {
 public:
  virtual ~Connection() = default;
  virtual uint32_t ID() const = 0;
  // 0 when there is no parent.
  virtual uint32_t ParentID() const = 0;
};

// A connection object that also offers Close is closed when its runtime goes away.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual void Close() = 0;
};

// The base connection record that provider connections embed.
class BaseConnection : public Connection {
 public:
  BaseConnection(uint32_t id, uint32_t parentId) : id_(id), parent_id_(parentId) {}
  uint32_t ID() const override { return id_; }
  uint32_t ParentID() const override { return parent_id_; }

 private:
  uint32_t id_;
  uint32_t parent_id_;
};

// Parent id from the asset's first connection configuration, 0 without one.
std::shared_ptr<Connection> NewConnection(uint32_t id, const pb::Asset* asset);
uint32_t ParentIDOf(const pb::Asset* asset);

}  // namespace kyt::plugin

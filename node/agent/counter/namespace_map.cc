/*
 * Resolves a namespace without a mutex of its own: the pointer is loaded once, and the local
 * reference keeps that map alive while the iterator points into it.
 */
#include "node/agent/counter/namespace_map.h"

namespace agent::counter {

void NamespaceMap::OnNamespaceProjectChange(std::shared_ptr<const NamespaceLookup> lookup) {
  lookup_.store(std::move(lookup));
}

OwnProject NamespaceMap::Resolve(std::string_view ns) const {
  const std::shared_ptr<const NamespaceLookup> lookup = lookup_.load();
  if (lookup != nullptr) {
    const auto it = lookup->find(std::string(ns));
    if (it != lookup->end() && it->second.size() == 2) return {it->second[0], it->second[1]};
  }
  return own_();
}

}  // namespace agent::counter

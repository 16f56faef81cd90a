#pragma once
// For tests of the entry and its owners without a card: while one of these lives, every adapter created in
// this module gets a live capture graph core that builds nothing and answers S_OK.

#include <memory>

#include "adapter/nuvra_adapter.h"

namespace nuvra::testing {

class CardlessCore final : public CGraphCore {
  public:
    using CGraphCore::CGraphCore;
    HRESULT BuildCore() override { return S_OK; }
};

class CardlessCores {
  public:
    CardlessCores() {
        SetCoreFactory([](AdapterPartA* a, AdapterPartB* b) { return std::make_unique<CardlessCore>(a, b); });
    }
    ~CardlessCores() { SetCoreFactory({}); }
    CardlessCores(const CardlessCores&) = delete;
    CardlessCores& operator=(const CardlessCores&) = delete;
};

}  // namespace nuvra::testing

#include "console/platform.h"

namespace tarvomex {

namespace {
Platform* replacement = nullptr;
}

Platform& CurrentPlatform() { return replacement != nullptr ? *replacement : SystemPlatform(); }

void UsePlatform(Platform& platform) { replacement = &platform; }

}  // namespace tarvomex

// The data-source type codes: what every store reports as integer property 0
// and what datasource.ini stores for it. Only the factory turns a code into a
// class; other layers (the merge engine's precedence and equalisers) compare
// codes and need no store class for it.
#pragma once

#include <cstdint>

constexpr int32_t DATASOURCE_TYPE_MEMORY = 0;
constexpr int32_t DATASOURCE_TYPE_MEMORY_DEFERRED = 1;
constexpr int32_t DATASOURCE_TYPE_FILE = 2;
constexpr int32_t DATASOURCE_TYPE_FILE_DEFERRED = 3;
constexpr int32_t DATASOURCE_TYPE_FILE_LOCKING = 4;
constexpr int32_t DATASOURCE_TYPE_ADVANTAGE = 5;
constexpr int32_t DATASOURCE_TYPE_ADVANTAGE_DEFERRED = 6;
constexpr int32_t DATASOURCE_TYPE_ADVANTAGE_IMPORT = 7;
constexpr int32_t DATASOURCE_TYPE_ADVANTAGE_IMPORT_DEFERRED = 8;
constexpr int32_t DATASOURCE_TYPE_LOCAL_MIRROR = 10;

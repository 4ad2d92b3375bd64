// Headers precompiled once per tree for every test executable: GoogleTest and the
// standard library parts it pulls in. Only headers whose content does not depend on
// a test's own definitions belong here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

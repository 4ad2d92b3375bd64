/*
 * Keeps the process-wide list of port openers and lets the first that claims a port name open it.
 * The simulator's opener is in the list from the start, so it is asked before the registered ones.
 */
#include "transport.h"

#include "sim_link.h"

#include <mutex>
#include <vector>

namespace zvapi {

namespace {
std::mutex& openerMutex() {
  static std::mutex m;
  return m;
}
std::vector<TransportOpener>& openers() {
  static std::vector<TransportOpener> list{simulatorTransportOpener()};
  return list;
}
}  // namespace

void registerTransportOpener(const TransportOpener& opener) {
  std::lock_guard<std::mutex> lock(openerMutex());
  openers().push_back(opener);
}

std::unique_ptr<Transport> openTransport(const std::string& name, ZvBaudRate baud, int lineOptions,
                                         ZvResultValue* result) {
  // The copy lets claims() and open() run without the mutex, so an opener may itself register
  // another without deadlock.
  std::vector<TransportOpener> list;
  {
    std::lock_guard<std::mutex> lock(openerMutex());
    list = openers();
  }
  for (const TransportOpener& o : list)
    if (o.claims(name)) return o.open(name, baud, lineOptions, result);
  *result = ZV_RESULT_PORT_NOT_OPENED;
  return nullptr;
}

}  // namespace zvapi

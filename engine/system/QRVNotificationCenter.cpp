#include "engine/system/QRVNotificationCenter.h"

QRVNotificationCenter& QRVNotificationCenter::sharedInstance() {
  // Never destroyed: observers may still be removed from it during exit.
  static QRVNotificationCenter* instance = new QRVNotificationCenter();
  return *instance;
}

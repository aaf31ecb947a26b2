/*
 * Stores an annotation's coordinate and posts only when a later call changes it; repeated values
 * end before the store.
 */
#include "mapsdk/overlay/QRVPointAnnotation.h"

#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/view/QRVAnnotationNotifications.h"

void QRVPointAnnotation::setCoordinate(korva::Coordinate coordinate) {
  if (coordinate.latitude == coordinate_.latitude &&
      coordinate.longitude == coordinate_.longitude) {
    return;
  }
  // Stored before the post, so observers reading coordinate() get the new value.
  coordinate_ = coordinate;
  if (!coordinateSet_) {
    coordinateSet_ = true;
    return;
  }
  QRVNotificationCenter::sharedInstance().defaultCenter().post(korva::Notification(
      QRVNotificationUptateAnnotationCoordinate, static_cast<const QRVAnnotation*>(this)));
}

// The notifications annotations and annotation views post to reach the map
// view that shows them. All go to the map SDK's private centre
// (QRVNotificationCenter::sharedInstance().defaultCenter()) on the main
// thread and are delivered synchronously.
//
// Conventions of the posts:
// - The notification's object, where there is one, is the annotation as a
//   `const QRVAnnotation*`: the map view compares it with the annotations
//   it lists.
// - The annotation view travels in the notification's objects
//   (korva::NotificationObjects) as a std::shared_ptr<QRVAnnotationView>
//   under kQRVAnnotationViewKey. A view that no shared_ptr owns yet (one
//   still inside its constructor) posts with the key absent: no map view
//   can hold it.
#pragma once

// A tap on an enabled, unselected annotation view (no object; the view).
inline constexpr const char* QRVNotificationSelectAnnotationView =
    "QRVNotificationSelectAnnotationView";
// The start of a drag: any open callout closes (no object, nothing else).
inline constexpr const char* QRVNotificationClearPaopao = "QRVNotificationClearPaopao";
// A dragged view (its annotation; the view), or a point annotation whose
// coordinate changed after the first one it was given (the annotation; no
// view).
inline constexpr const char* QRVNotificationUptateAnnotationCoordinate =
    "QRVNotificationUptateAnnotationCoordinate";
// An annotation view's centre offset changed (no object; the view).
inline constexpr const char* QRVNotificationUptateAnnotationCenterOffset =
    "QRVNotificationUptateAnnotationCenterOffset";

inline constexpr const char* kQRVAnnotationViewKey = "view";

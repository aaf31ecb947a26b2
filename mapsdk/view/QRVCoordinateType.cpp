/*
 * Holds the process-wide coordinate type, which starts as kr09ll.
 */
#include "mapsdk/view/QRVCoordinateType.h"

std::atomic<std::int32_t> g_qrsdk_coor_type_in_use{kQRVCoordinateTypeKr09ll};

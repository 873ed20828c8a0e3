#pragma once
// One read event of the sensor connection, judged as one frame: at most the
// 256-byte buffer is read, and an over-long batch is dropped whole, so the
// next read event starts afresh. Shared by the window and the gateway.
#include <QtGlobal>

#include "sensor/SensorFrame.h"

namespace homepanel {

class ClientConnection;

struct SensorReceipt {
    DecodedSensorFrame record;  // std::monostate when the bytes are no whole frame
    qint64 waiting = 0;         // bytes that were waiting
};

SensorReceipt ReceiveSensorFrame(ClientConnection& connection);

}  // namespace homepanel

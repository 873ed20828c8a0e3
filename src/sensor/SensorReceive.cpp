#include "sensor/SensorReceive.h"

#include <algorithm>
#include <climits>

#include "link/ClientConnection.h"

namespace homepanel {

SensorReceipt ReceiveSensorFrame(ClientConnection& connection)
{
    SensorReceiveBuffer buffer{};
    const qint64 waiting = connection.ReceiveLength();
    const qint64 taken = std::min<qint64>(waiting, static_cast<qint64>(buffer.size()));
    if (taken > 0)
        connection.ReceiveBuf(reinterpret_cast<char*>(buffer.data()), taken);
    // An over-long batch is dropped whole, so none of it is left waiting.
    if (waiting > taken)
        connection.DiscardWaiting();
    const auto waitingCount = static_cast<std::int32_t>(std::min<qint64>(waiting, INT32_MAX));
    return {DecodeSensorFrame(buffer, waitingCount), waiting};
}

}  // namespace homepanel

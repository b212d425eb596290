// Failure texts of opening a connection (UTF-8), shown to the user as they are.
#pragma once

namespace velmo::serial {
inline constexpr const char kBusy[] = "Ошибка работы с занятым соединением";
inline constexpr const char kOpen[] = "Ошибка открытия COM-порта";
inline constexpr const char kReadDcb[] = "Ошибка чтения DCB-структуры COM-порта";
inline constexpr const char kWriteDcb[] = "Ошибка записи DCB-структуры COM-порта";
inline constexpr const char kWriteTimeouts[] =
    "Ошибка записи COMMTIMEOUTS-структуры COM-порта";
// Our own: the completion event could not be created.
inline constexpr const char kCreateEvent[] =
    "Ошибка создания события COM-порта";
}  // namespace velmo::serial

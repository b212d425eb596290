// Every text the configuration run shows, in UTF-8, exactly as shown.
#pragma once

namespace velmo::config {
inline constexpr const char kErrorCaption[] = "Ошибка";
inline constexpr const char kAdvisoryCaption[] = "Предупреждение";
inline constexpr const char kSuccessCaption[] = "";

inline constexpr const char kBadPort[] = "Некоррекный номер COM-порта!";
inline constexpr const char kBadRate[] = "Некоррекная скорость обмена данными!";
inline constexpr const char kNoModem[] =
    "Ошибка обмена данными с модемом!\n"
    "Убедитесь в том, что модем включен и подключен к заданному COM-порту.";
// Followed by the command as sent, without its CR.
inline constexpr const char kNoAnswerPrefix[] =
    "Ошибка приема ответа на команду ";
inline constexpr const char kNoSim[] =
    "Ошибка выполнения команды ATS0=1.\n"
    "Возможная причина - отсутствие SIM-карты в модеме.";
inline constexpr const char kSuccess[] = "Настройка модема успешно завершена!";

// Five %d, each taking the rate code.
inline constexpr const char kAdvisoryFormat[] =
    "Ваш модем не поддерживает команду AT&S0.\n"
    "В этом случае необходимо настроить вычислитель следующим образом:\n"
    "\n"
    "ТОРН-1: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 4%d00000;\n"
    "ТОРН-2: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 4%d00000;\n"
    "ТОРН-3: параметр 006 равен 4%d00000;\n"
    "ТОРН-4М: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 4%d000000;\n"
    "ТОРН-4: параметр 0006 (для интерфейса №1) или 0032 (для интерфейса №2) равен 4%d000000.";
}  // namespace velmo::config

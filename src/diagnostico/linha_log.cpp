/*
 * Renders a captured log line as JSON or plain text and converts clock times to the millisecond
 * stamp it carries.
 */
#include "diagnostico/linha_log.hpp"

#include <fmt/format.h>

namespace brivo::diagnostico {

nlohmann::ordered_json LinhaLog::para_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["em"] = em;
    j["nivel"] = nivel;
    j["origem"] = origem;
    j["mensagem"] = mensagem;
    return j;
}

std::string LinhaLog::para_texto() const {
    return fmt::format("{} [{}] {} \u2014 {}", em, nivel, origem, mensagem);
}

std::uint64_t milissegundos_desde_1970(std::chrono::system_clock::time_point t) {
    auto desde = t.time_since_epoch();
    // Without this check a negative count would become a huge unsigned value.
    if (desde.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(desde).count());
}

}  // namespace brivo::diagnostico

#pragma once
// LinhaLog: uma linha capturada, como o anel a guarda e os comandos de log a respondem.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace brivo::diagnostico {

struct LinhaLog {
    std::uint64_t id = 0;   // de 1, nunca reinicia (nem ao limpar o anel)
    std::uint64_t em = 0;   // milissegundos desde 1970-01-01 00:00 UTC
    std::string nivel;      // "trace", "debug", "info", "warn" ou "error"
    std::string origem;     // caminho do módulo sem "app_tui_lib::", ou "log"
    std::string mensagem;   // nunca vazia, UTF-8 válido

    /// Objeto com as chaves na ordem declarada: id, em, nivel, origem, mensagem.
    nlohmann::ordered_json para_json() const;

    /// "{em} [{nivel}] {origem} — {mensagem}", sem quebra de linha no fim.
    std::string para_texto() const;

    bool operator==(const LinhaLog&) const = default;
};

/// Segundos inteiros × 1000 mais os nanossegundos restantes / 1.000.000 (resto descartado);
/// 0 para um relógio antes de 1970.
std::uint64_t milissegundos_desde_1970(std::chrono::system_clock::time_point t);

}  // namespace brivo::diagnostico

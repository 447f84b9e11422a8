#pragma once
// O estado de uma chamada como a interface o lê (consultado a cada 500 ms), e o relógio que o
// mantém atual enquanto a mídia da chamada roda. Fica na mídia porque é ela quem cria o canal
// e o relógio; o agente SIP, acima, só lê e serializa.

#include "nucleo/cancelamento.hpp"
#include "nucleo/vigia.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace brivo::midia {

namespace fase_chamada {

struct Ociosa {
    bool operator==(const Ociosa&) const = default;
};
struct Chamando {
    std::string numero;
    bool operator==(const Chamando&) const = default;
};
/// Faz parte do formato; o núcleo nunca o produz (a interface o mostra como ociosa).
struct Tocando {
    std::string numero;
    bool operator==(const Tocando&) const = default;
};
struct EmChamada {
    std::string numero;
    std::uint64_t desde_seg = 0;  // segundos inteiros desde o início da mídia
    std::string aviso = {};       // o que falta à chamada (vazio: nada)
    bool operator==(const EmChamada&) const = default;
};
struct Encerrada {
    std::string motivo;
    std::uint64_t duracao_seg = 0;  // 0 para uma tentativa que não virou chamada
    bool operator==(const Encerrada&) const = default;
};

}  // namespace fase_chamada

/// Etiquetado por "fase", nesta ordem de variantes.
using EstadoChamada = std::variant<fase_chamada::Ociosa, fase_chamada::Chamando,
                                   fase_chamada::Tocando, fase_chamada::EmChamada,
                                   fase_chamada::Encerrada>;

/// {"fase": nome} seguido dos campos da variante na ordem acima, com os seus próprios nomes;
/// o `aviso` de em_chamada só quando há um.
nlohmann::ordered_json serializar_estado_chamada(const EstadoChamada& estado);

/// O motivo de toda chamada estabelecida que termina.
inline constexpr const char* motivo_chamada_encerrada = "Chamada encerrada";
/// O aviso de uma chamada cujo servidor de som caiu e não voltou: a linha segue aberta, muda.
inline constexpr const char* aviso_sem_audio = "Sem áudio: o servidor de som parou.";

/// O próximo prazo do relógio da chamada depois de um tique que acordou em `agora`: o primeiro
/// inicio + k s (k inteiro) depois de `agora`. Um tique atrasado, por mais que atrase, não
/// empurra os seguintes: a grade é a do início, e nenhum segundo sai em rajada.
std::chrono::steady_clock::time_point proximo_segundo(std::chrono::steady_clock::time_point inicio,
                                                      std::chrono::steady_clock::time_point agora);

/// O relógio da chamada. Publica em_chamada{numero, segundos desde `inicio`} a cada segundo
/// (o primeiro na hora), nos prazos de `proximo_segundo`: o segundo mostrado segue o relógio
/// monotônico e não fica para trás com a carga da máquina.
/// Conclui uma vez, quando `cancelamento` é cancelado: publica então
/// encerrada{"Chamada encerrada", segundos desde `inicio`}. Retoma no executor de quem o
/// lança. Sem receptor vivo, as publicações se perdem e o relógio segue até o cancelamento.
/// Com `sem_audio` ligado, cada em_chamada leva `aviso_sem_audio`.
asio::awaitable<void> relogio_da_chamada(std::string numero,
                                         std::chrono::steady_clock::time_point inicio,
                                         nucleo::TokenCancelamento cancelamento,
                                         nucleo::EmissorVigia<EstadoChamada> canal,
                                         std::shared_ptr<const std::atomic<bool>> sem_audio = nullptr);

}  // namespace brivo::midia

#pragma once
// A grade do tique de reprodução: prazos absolutos de 20 em 20 ms, e quantos quadros tocar
// quando o tique acorda. Função pura do prazo e da hora: os testes a chamam com horas
// inventadas, sem relógio.

#include <chrono>
#include <cstddef>

namespace brivo::midia {

inline constexpr std::chrono::milliseconds periodo_tique{20};

/// Quadros que um tique atrasado toca de uma vez (100 ms). Além disso a grade recomeça: o
/// buffer de jitter não guarda mais que uns poucos quadros, e uma rajada maior só empilharia
/// áudio velho na fila do alto-falante.
inline constexpr std::size_t recuperacao_maxima = 5;

struct PassoGrade {
    /// Quadros a tocar agora (0 quando o tique acordou antes do prazo).
    std::size_t quadros;
    /// O prazo do próximo tique.
    std::chrono::steady_clock::time_point proximo;
};

/// O tique do `prazo` acordou em `agora`. Devem tocar ele e cada prazo da grade que já passou,
/// e a grade continua onde estava: um atraso é recuperado, não empurrado para a frente (empurrado,
/// o tique anda mais devagar que o par e os pacotes se acumulam no buffer). Acima de
/// `recuperacao_maxima` quadros devidos, tocam esses e a grade recomeça de `agora`.
PassoGrade avancar_grade(std::chrono::steady_clock::time_point prazo,
                         std::chrono::steady_clock::time_point agora);

}  // namespace brivo::midia

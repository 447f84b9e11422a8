#pragma once
// BufferLog: o anel em memória das últimas 3.000 linhas do processo, lido pela janela de
// diagnóstico.
//
// O espaço das 3.000 linhas é reservado de uma vez na criação; cheio, a linha nova ocupa o
// lugar da mais antiga, então acrescentar nunca move as linhas guardadas. Os ids são tomados
// sob a trava, de modo que a ordem do anel é a ordem dos ids, e as linhas guardadas têm ids
// consecutivos. Nada na seção crítica lança exceção (a linha chega pronta e é movida para o
// lugar), então a trava nunca fica num estado inconsistente.

#include "diagnostico/linha_log.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace brivo::diagnostico {

class BufferLog {
public:
    static constexpr std::size_t capacidade = 3000;

    BufferLog();
    BufferLog(const BufferLog&) = delete;
    BufferLog& operator=(const BufferLog&) = delete;

    /// Dá o próximo id e o carimbo de tempo à linha e a guarda; devolve o id.
    std::uint64_t acrescentar(std::string nivel, std::string origem, std::string mensagem);

    /// As linhas com id > desde, da mais antiga à mais nova.
    std::vector<LinhaLog> linhas_desde(std::uint64_t desde) const;

    /// Todas as linhas como texto, uma por linha, unidas por "\n".
    std::string texto() const;

    /// Esvazia o anel; o próximo id não muda.
    void limpar();

    std::uint64_t proximo_id() const;
    std::size_t tamanho() const;

private:
    const LinhaLog& na_posicao(std::size_t k) const {
        return linhas_[(inicio_ + k) % linhas_.size()];
    }

    mutable std::mutex trava_;
    std::vector<LinhaLog> linhas_;  // capacidade reservada; cheio, `inicio_` é a mais antiga
    std::size_t inicio_ = 0;
    std::uint64_t proximo_id_ = 1;
};

/// O anel do processo, criado no primeiro uso (seguro contra primeiros usos concorrentes) e
/// vivo até o fim do processo.
BufferLog& iniciar_buffer_log();

}  // namespace brivo::diagnostico

#pragma once
// O que a captura e a reprodução compartilham: a conversão de amostras, o erro que a thread
// de áudio guarda para ser registrado fora dela e a escolha do dispositivo e do formato.
// Privado da mídia.

#include "midia/plataforma_audio.hpp"
#include "midia/quadro.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace brivo::midia::detalhe {

inline float para_float(float v) noexcept { return v; }
inline float para_float(std::int16_t v) noexcept { return float(v) / 32767.0f; }

/// Satura em [-1, 1] e trunca: o resultado fica entre -32767 e 32767. NaN vira 0 (converter
/// NaN para inteiro é indefinido, e há fontes que os entregam).
inline std::int16_t para_i16(float v) noexcept {
    if (std::isnan(v)) return 0;
    v = std::clamp(v, -1.0f, 1.0f);
    return static_cast<std::int16_t>(v * 32767.0f);
}

inline void escrever_amostra(float& destino, float v) noexcept { destino = v; }
inline void escrever_amostra(std::int16_t& destino, float v) noexcept { destino = para_i16(v); }

/// Um erro informado pelo servidor na thread de áudio, guardado sem alocar nem esperar até
/// alguém de fora registrá-lo. Enquanto um espera, os seguintes só são contados.
class ErroGuardado {
public:
    void guardar(std::string_view texto) noexcept;
    /// Fora da thread de áudio: registra o que estiver guardado, com `prefixo` (a frase do log).
    void registrar(std::string_view prefixo) noexcept;

private:
    std::atomic<int> estado_{0};  // 0 livre, 1 escrevendo, 2 pronto
    std::atomic<unsigned> perdidos_{0};
    char texto_[256] = {};
    std::size_t tamanho_ = 0;
};

inline constexpr std::string_view alvo_audio = "app_tui_lib::sip::audio";

/// A configuração em que o fluxo abre: a do dispositivo, no formato dele quando é I16 ou F32;
/// senão em F32, que o servidor converte (um dispositivo em s24 ou s32 ainda precisa tocar). Num
/// laço servido (a mídia de uma chamada) é já a da chamada, 8000 Hz mono I16: o servidor de som
/// converte de e para a do dispositivo, e a thread que serve o laço não reamostra nada.
inline ConfiguracaoFluxo configuracao_do_fluxo(const ConfiguracaoFluxo& do_dispositivo, const LacoAudio* laco) {
    if (laco) return {taxa_quadro, 1, FormatoAmostra::I16};
    const auto formato = do_dispositivo.formato == FormatoAmostra::I16 ? FormatoAmostra::I16 : FormatoAmostra::F32;
    return {do_dispositivo.taxa, do_dispositivo.canais, formato};
}

}  // namespace brivo::midia::detalhe

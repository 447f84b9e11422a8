/*
 * Gives sample formats their short names and hands stream errors from the audio thread to one that
 * may log. `guardar` claims the single slot by moving `estado_` from 0 to 1, fills it and
 * publishes 2; `registrar` copies the text, frees the slot and logs.
 */
#include "midia/plataforma_audio.hpp"

#include "diagnostico/log.hpp"
#include "midia/fluxo_interno.hpp"

#include <cstring>

namespace brivo::midia {

std::string_view nome_formato(FormatoAmostra formato) {
    switch (formato) {
        case FormatoAmostra::I8: return "I8";
        case FormatoAmostra::I16: return "I16";
        case FormatoAmostra::I24: return "I24";
        case FormatoAmostra::I32: return "I32";
        case FormatoAmostra::I64: return "I64";
        case FormatoAmostra::U8: return "U8";
        case FormatoAmostra::U16: return "U16";
        case FormatoAmostra::U24: return "U24";
        case FormatoAmostra::U32: return "U32";
        case FormatoAmostra::U64: return "U64";
        case FormatoAmostra::F32: return "F32";
        case FormatoAmostra::F64: return "F64";
    }
    return "?";
}

namespace detalhe {

void ErroGuardado::guardar(std::string_view texto) noexcept {
    int livre = 0;
    if (!estado_.compare_exchange_strong(livre, 1, std::memory_order_acquire)) {
        perdidos_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Text past 256 bytes is cut; no terminator is stored, so `tamanho_` bounds the read.
    tamanho_ = std::min(texto.size(), sizeof texto_);
    std::memcpy(texto_, texto.data(), tamanho_);
    // Release pairs with the acquire load in `registrar`: whoever sees 2 also sees the text and
    // its length.
    estado_.store(2, std::memory_order_release);
}

void ErroGuardado::registrar(std::string_view prefixo) noexcept {
    if (estado_.load(std::memory_order_acquire) != 2) return;
    try {
        // Copied before the slot is freed, since a new `guardar` may then overwrite it; if this
        // allocation throws, the state stays 2 and the error waits for the next call.
        std::string texto(texto_, tamanho_);
        estado_.store(0, std::memory_order_release);
        LOG_ERROR(alvo_audio, "{}{}", prefixo, texto);
        if (unsigned n = perdidos_.exchange(0, std::memory_order_relaxed))
            LOG_ERROR(alvo_audio, "{}mais {} erro(s) do mesmo fluxo", prefixo, n);
    } catch (...) {
    }
}

}  // namespace detalhe
}  // namespace brivo::midia

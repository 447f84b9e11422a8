/*
 * Flattens the platform's device enumeration into a list of names with the default flagged, and
 * resolves a chosen name back to a device. Both directions compare whole names, so every device
 * sharing the default's name is flagged, while the lookup takes the first match.
 */
#include "midia/dispositivos_audio.hpp"

#include <algorithm>
#include <cctype>

namespace brivo::midia {

bool em_branco(std::string_view texto) {
    // The unsigned char parameter keeps bytes above 127, such as UTF-8 accents, from reaching
    // isspace as negative values.
    return std::all_of(texto.begin(), texto.end(), [](unsigned char c) { return std::isspace(c); });
}

std::vector<DispositivoAudio> listar_dispositivos(PlataformaAudio& plataforma, Direcao direcao) {
    std::optional<std::string> nome_padrao;
    if (auto padrao = plataforma.dispositivo_padrao(direcao)) nome_padrao = padrao->nome;
    std::vector<DispositivoAudio> lista;
    auto dispositivos = plataforma.dispositivos(direcao);
    if (!dispositivos) return lista;
    for (auto& d : *dispositivos) {
        if (!d.nome) continue;
        bool padrao = nome_padrao && *d.nome == *nome_padrao;
        lista.push_back({std::move(*d.nome), padrao});
    }
    return lista;
}

std::optional<Dispositivo> buscar_dispositivo(PlataformaAudio& plataforma, const std::optional<std::string>& nome,
                                              Direcao direcao) {
    if (nome && !em_branco(*nome)) {
        if (auto dispositivos = plataforma.dispositivos(direcao)) {
            for (auto& d : *dispositivos)
                if (d.nome && *d.nome == *nome) return std::move(d);
        }
    }
    // Also reached when the enumeration itself fails.
    return plataforma.dispositivo_padrao(direcao);
}

}  // namespace brivo::midia

#pragma once
// Análise de URLs absolutas pelo URL Standard do WHATWG (o "basic URL parser" sem URL base),
// o suficiente para decidir se um texto é uma URL absoluta válida e obter a sua forma
// serializada. Hosts de esquemas especiais com caracteres fora do ASCII pediriam IDNA
// (UTS #46), que não fazemos: esses textos são recusados.

#include "nucleo/resultado.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::nucleo {

/// Maior entrada aceita; um link que o sistema nos entrega nunca chega perto disso.
inline constexpr std::size_t tamanho_maximo_url = 8 * 1024;

enum class ErroUrl {
    longa_demais,
    sem_esquema,
    host_invalido,
    porta_invalida,
    credencial_sem_host,
    host_exige_idna,
};

struct Url {
    std::string esquema;
    std::string usuario;
    std::string senha;
    std::optional<std::string> host;
    std::optional<std::uint16_t> porta;
    std::string caminho;  // já serializado: "/a/b", ou o caminho opaco
    bool caminho_opaco = false;
    std::optional<std::string> consulta;
    std::optional<std::string> fragmento;

    /// A serialização do URL Standard (§4.5).
    std::string serializar() const;
};

Resultado<Url, ErroUrl> analisar_url(std::string_view texto);

/// Decodifica "%XX"; um "%" sem dois dígitos hexadecimais depois fica como está.
std::string decodificar_percentual(std::string_view texto);

}  // namespace brivo::nucleo

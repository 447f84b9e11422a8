#pragma once
// O manifesto de atualização: o JSON estático que o endereço configurado serve, lido pelo
// leitor estrito do núcleo.
//
//   {"versao": "0.1.13", "notas": "…", "data": "2026-12-01T12:00:00Z",
//    "pacote": {"url": "https://…/brivo-tui-0.1.13.gz", "tamanho": 12345678,
//               "assinatura": "<o arquivo .minisig do pacote, em base64>"}}
//
// `notas` e `data` podem faltar (ou vir null); o resto é obrigatório.

#include "nucleo/resultado.hpp"
#include "plataforma/versao_semantica.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brivo::plataforma {

/// Um manifesto de verdade tem umas centenas de bytes; as notas cabem folgadas.
inline constexpr std::size_t limite_manifesto = 64 * 1024;
/// O executável comprimido tem dezenas de MiB; acima disto é engano ou ataque.
inline constexpr std::uint64_t limite_pacote = 256ull * 1024 * 1024;

struct PacoteAtualizacao {
    std::string url;  // https
    std::uint64_t tamanho = 0;  // bytes do pacote comprimido
    std::string assinatura;  // o texto do .minisig, já fora do base64
};

struct ManifestoAtualizacao {
    std::string versao;
    VersaoSemantica versao_lida;
    std::string notas;
    std::string data;
    PacoteAtualizacao pacote;
};

enum class ErroManifesto {
    json,        // não é JSON, passa do limite, falta campo, tipo errado, chave repetida
    versao,      // não é uma versão semântica
    data,        // não é uma data ISO 8601
    url,         // o pacote não é https
    tamanho,     // zero ou acima do limite
    assinatura,  // não é base64
};

struct FalhaManifesto {
    ErroManifesto tipo;
    std::string detalhe;  // o campo e o motivo, em inglês, para o log; nunca um valor de texto
};

nucleo::Resultado<ManifestoAtualizacao, FalhaManifesto> ler_manifesto(std::string_view texto);

/// "AAAA-MM-DD", ou com a hora: "AAAA-MM-DDTHH:MM[:SS[.fração]]" e "Z" ou "±HH:MM".
bool data_iso8601(std::string_view texto);

}  // namespace brivo::plataforma

#pragma once
// A assinatura dos pacotes de atualização, no formato do minisign, conferida com o OpenSSL
// (Ed25519). Dois algoritmos: "ED" assina o BLAKE2b-512 do arquivo (o padrão do minisign desde
// a 0.10) e "Ed", o legado, assina o próprio arquivo. Em ambos a assinatura global cobre a
// assinatura do arquivo e o comentário confiável, e o comentário confiável nomeia a versão:
// um pacote antigo, bem assinado, não passa por uma versão nova.

#include "nucleo/resultado.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::plataforma {

enum class ErroAssinatura {
    chave_invalida,      // a chave configurada não está na forma da chave pública do minisign
    formato,             // o arquivo de assinatura não está no formato do minisign
    algoritmo,           // nem "Ed" nem "ED"
    outra_chave,         // assinado por uma chave de outro id
    comentario_adulterado,  // a assinatura global não confere
    pacote_adulterado,   // a assinatura do arquivo não confere
    versao_divergente,   // o comentário confiável nomeia outra versão (ou nenhuma)
};

/// Uma descrição curta, em inglês, para o log.
std::string_view descrever(ErroAssinatura erro);

struct ChavePublicaMinisign {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 32> chave{};
};

/// O base64 padrão, com preenchimento; vazio diante de qualquer outro caractere ou tamanho.
std::optional<std::string> decodificar_base64(std::string_view texto);

/// A chave na forma da configuração: o base64 do arquivo de chave pública do minisign (a linha
/// de comentário e a linha da chave, "Ed" + id + chave Ed25519 em base64).
nucleo::Resultado<ChavePublicaMinisign, ErroAssinatura> ler_chave_publica(std::string_view base64);

/// O id da chave como o minisign o mostra (16 dígitos hexadecimais, maiúsculos).
std::string id_da_chave(const std::array<unsigned char, 8>& id);

/// Confere `pacote` contra `arquivo_assinatura` (o texto do .minisig) e a chave: o id, a
/// assinatura global sobre a assinatura e o comentário confiável, a assinatura do arquivo e o
/// token "versao:VERSAO" do comentário confiável, que precisa ser o único "versao:" dele.
nucleo::Resultado<void, ErroAssinatura> verificar_pacote(const ChavePublicaMinisign& chave,
                                                         std::string_view arquivo_assinatura,
                                                         std::string_view pacote, std::string_view versao);

}  // namespace brivo::plataforma

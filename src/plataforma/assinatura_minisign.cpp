/*
 * Checks a package against a minisign signature file and a public key, and reports the first
 * failed check as an `ErroAssinatura`. `verificar_pacote` drives it: the file is parsed into an
 * `AssinaturaLida`, its key id is compared, then the global signature, the package signature and
 * the version token are checked in that order. Signature and key parsing share one line splitter
 * and one strict base64 decoder, and both signature checks go through the same Ed25519 routine.
 * Nothing is kept between calls.
 */
#include "plataforma/assinatura_minisign.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace brivo::plataforma {

namespace {

using nucleo::falha;

// Um .minisig tem quatro linhas curtas; o comentário confiável do minisign vai até 1 KiB.
constexpr std::size_t limite_arquivo_assinatura = 4096;
// Sizes after base64 decoding: 2 bytes of algorithm, 8 of key id, then the signature (74 in total)
// or the public key (42).
constexpr std::size_t tamanho_linha_assinatura = 2 + 8 + 64;
constexpr std::size_t tamanho_linha_chave = 2 + 8 + 32;

// '=' also gives -1, so the decoder has to handle padding before it calls this.
int valor_base64(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// As linhas do texto, sem o "\r" de um fim de linha CRLF; o último "\n" não abre linha nova.
std::vector<std::string_view> linhas(std::string_view texto) {
    // The views point into the buffer behind `texto`, which must outlive them. "a\nb\n" gives two
    // lines; "a\n\n" also gives two, the second one empty.
    std::vector<std::string_view> saida;
    while (!texto.empty()) {
        auto fim = texto.find('\n');
        std::string_view linha = texto.substr(0, fim);
        if (linha.ends_with('\r')) linha.remove_suffix(1);
        saida.push_back(linha);
        if (fim == std::string_view::npos) break;
        texto.remove_prefix(fim + 1);
    }
    return saida;
}

// `id` and both signatures hold raw decoded bytes; `comentario_confiavel` is the text after its
// prefix.
struct AssinaturaLida {
    bool pre_hash = false;
    std::array<unsigned char, 8> id{};
    std::string assinatura;  // 64 bytes
    std::string comentario_confiavel;
    std::string assinatura_global;  // 64 bytes
};

nucleo::Resultado<AssinaturaLida, ErroAssinatura> ler_assinatura(std::string_view arquivo) {
    if (arquivo.size() > limite_arquivo_assinatura) return falha(ErroAssinatura::formato);
    auto l = linhas(arquivo);
    constexpr std::string_view prefixo_nao_confiavel = "untrusted comment:";
    constexpr std::string_view prefixo_confiavel = "trusted comment: ";
    // Exactly four lines: one more blank line at the end makes five and is refused. The size of
    // `l` is tested first because the indexing depends on it.
    if (l.size() != 4 || !l[0].starts_with(prefixo_nao_confiavel) || !l[2].starts_with(prefixo_confiavel))
        return falha(ErroAssinatura::formato);
    auto linha = decodificar_base64(l[1]);
    auto global = decodificar_base64(l[3]);
    if (!linha || linha->size() != tamanho_linha_assinatura || !global || global->size() != 64)
        return falha(ErroAssinatura::formato);
    AssinaturaLida a;
    const std::string_view algoritmo = std::string_view(*linha).substr(0, 2);
    // "ED" means the signature covers the BLAKE2b-512 digest of the package; "Ed" means it covers
    // the package bytes themselves.
    if (algoritmo == "ED") a.pre_hash = true;
    else if (algoritmo != "Ed") return falha(ErroAssinatura::algoritmo);
    std::copy_n(linha->begin() + 2, 8, a.id.begin());
    a.assinatura = linha->substr(10);
    // The prefix is left out because the global signature covers only the text after it.
    a.comentario_confiavel = std::string(l[2].substr(prefixo_confiavel.size()));
    a.assinatura_global = std::move(*global);
    return a;
}

struct LiberarChave {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct LiberarContexto {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A key that OpenSSL refuses, a failed allocation or a wrong signature length all count as "does
// not match".
bool ed25519_confere(const ChavePublicaMinisign& chave, std::string_view assinatura, std::string_view mensagem) {
    std::unique_ptr<EVP_PKEY, LiberarChave> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, chave.chave.data(), chave.chave.size()));
    std::unique_ptr<EVP_MD_CTX, LiberarContexto> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || assinatura.size() != 64) return false;
    // Ed25519 puro: sem resumo no DigestVerifyInit, a mensagem inteira de uma vez.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Only 1 means a match; 0 and negative results both become false.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
                            reinterpret_cast<const unsigned char*>(mensagem.data()), mensagem.size()) == 1;
}

std::optional<std::string> blake2b_512(std::string_view dados) {
    std::string resumo(64, '\0');
    unsigned int tamanho = 0;
    if (EVP_Digest(dados.data(), dados.size(), reinterpret_cast<unsigned char*>(resumo.data()), &tamanho,
                   EVP_blake2b512(), nullptr) != 1 ||
        tamanho != 64)
        return std::nullopt;
    return resumo;
}

// O comentário confiável nomeia a versão com um token "versao:X", separado por espaço ou
// tabulação; um segundo "versao:" (mesmo igual) deixaria a leitura ambígua.
bool comentario_nomeia(std::string_view comentario, std::string_view versao) {
    // `confere` holds the result of the last "versao:" token, so it counts only together with
    // `achados == 1`. For version 1.2, "versao:1.2 x" passes, while "versao:1.2 versao:1.2" and
    // "versao:1.20" fail. Repeated separators only yield empty tokens.
    int achados = 0;
    bool confere = false;
    while (!comentario.empty()) {
        auto fim = comentario.find_first_of(" \t");
        std::string_view token = comentario.substr(0, fim);
        if (token.starts_with("versao:")) {
            ++achados;
            confere = token.substr(7) == versao;
        }
        if (fim == std::string_view::npos) break;
        comentario.remove_prefix(fim + 1);
    }
    return achados == 1 && confere;
}

}  // namespace

std::string_view descrever(ErroAssinatura erro) {
    switch (erro) {
        case ErroAssinatura::chave_invalida: return "a chave pública configurada não se lê";
        case ErroAssinatura::formato: return "o arquivo de assinatura está malformado";
        case ErroAssinatura::algoritmo: return "o algoritmo da assinatura é desconhecido";
        case ErroAssinatura::outra_chave: return "assinado por outra chave";
        case ErroAssinatura::comentario_adulterado: return "a assinatura global (do comentário confiável) não confere";
        case ErroAssinatura::pacote_adulterado: return "a assinatura do pacote não confere";
        case ErroAssinatura::versao_divergente: return "o comentário confiável é de outra versão";
    }
    return "erro de assinatura";
}

// Strict decoding: whitespace, missing padding or a foreign character gives nullopt. Empty text is
// valid and gives an empty string.
std::optional<std::string> decodificar_base64(std::string_view texto) {
    if (texto.size() % 4 != 0) return std::nullopt;
    std::string saida;
    saida.reserve(texto.size() / 4 * 3);
    for (std::size_t i = 0; i < texto.size(); i += 4) {
        const bool ultimo = i + 4 == texto.size();
        int v[4];
        int preenchimento = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = texto[i + j];
            // Padding is accepted only in the last two places of the last group; anywhere else '='
            // ends in a refusal.
            if (c == '=' && ultimo && j >= 2) {
                ++preenchimento;
                v[j] = 0;
                continue;
            }
            // Nada de dado depois de um "=".
            if (preenchimento > 0) return std::nullopt;
            v[j] = valor_base64(c);
            if (v[j] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits, and each '=' drops one output byte. "TWE=" gives 19, 22,
        // 4, 0, so the block is 0x4D6100 and the output is "Ma".
        const std::uint32_t bloco = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        saida.push_back(char(bloco >> 16));
        if (preenchimento < 2) saida.push_back(char((bloco >> 8) & 0xff));
        if (preenchimento < 1) saida.push_back(char(bloco & 0xff));
    }
    return saida;
}

// Two layers of base64: `base64` wraps the whole two-line key file, whose second line is base64
// again.
nucleo::Resultado<ChavePublicaMinisign, ErroAssinatura> ler_chave_publica(std::string_view base64) {
    auto texto = decodificar_base64(base64);
    if (!texto) return falha(ErroAssinatura::chave_invalida);
    // `l` holds views into `*texto`, so `texto` must stay alive until the key line is decoded.
    auto l = linhas(*texto);
    if (l.size() != 2 || !l[0].starts_with("untrusted comment:")) return falha(ErroAssinatura::chave_invalida);
    auto linha = decodificar_base64(l[1]);
    if (!linha || linha->size() != tamanho_linha_chave || !linha->starts_with("Ed"))
        return falha(ErroAssinatura::chave_invalida);
    ChavePublicaMinisign chave;
    std::copy_n(linha->begin() + 2, 8, chave.id.begin());
    std::copy_n(linha->begin() + 10, 32, chave.chave.begin());
    return chave;
}

std::string id_da_chave(const std::array<unsigned char, 8>& id) {
    // O minisign mostra o id como um inteiro de 64 bits guardado em little-endian.
    std::string hex;
    // Walking backwards puts the most significant byte first: bytes 01 02 03 04 05 06 07 08 print
    // as "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) hex += fmt::format("{:02X}", *it);
    return hex;
}

nucleo::Resultado<void, ErroAssinatura> verificar_pacote(const ChavePublicaMinisign& chave,
                                                         std::string_view arquivo_assinatura,
                                                         std::string_view pacote, std::string_view versao) {
    auto lida = ler_assinatura(arquivo_assinatura);
    if (!lida) return falha(lida.erro());
    const AssinaturaLida& a = *lida;
    // Compared before any cryptography, so a file signed with a different key is reported as such
    // and not as tampering.
    if (a.id != chave.id) return falha(ErroAssinatura::outra_chave);
    // The signed message is the 64 raw signature bytes followed by the comment, which ties the
    // comment to this package signature.
    if (!ed25519_confere(chave, a.assinatura_global, a.assinatura + a.comentario_confiavel))
        return falha(ErroAssinatura::comentario_adulterado);
    if (a.pre_hash) {
        auto resumo = blake2b_512(pacote);
        if (!resumo || !ed25519_confere(chave, a.assinatura, *resumo)) return falha(ErroAssinatura::pacote_adulterado);
    } else if (!ed25519_confere(chave, a.assinatura, pacote)) {
        return falha(ErroAssinatura::pacote_adulterado);
    }
    // Comes last because the comment's version means something only once the global signature has
    // vouched for the comment.
    if (!comentario_nomeia(a.comentario_confiavel, versao)) return falha(ErroAssinatura::versao_divergente);
    return {};
}

}  // namespace brivo::plataforma

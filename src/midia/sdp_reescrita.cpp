// A versão da sessão e a reescrita de direção do nosso próprio SDP (espera e re-INVITE).

#include "midia/sdp.hpp"
#include "midia/sdp_texto.hpp"

#include <array>
#include <vector>

namespace brivo::midia {

using namespace sdp_texto;

std::optional<std::uint64_t> ler_versao_sdp(std::string_view sdp) {
    std::optional<std::uint64_t> versao;
    cada_pedaco(sdp, [&](std::string_view pedaco) {
        // cada_pedaco cannot be stopped early, so once a version is found the remaining pieces
        // fall through here.
        if (versao) return;
        const std::string_view linha = sem_cr_final(pedaco);
        if (!linha.starts_with("o=")) return;
        // o=<username> <sess-id> <sess-version> ... (RFC 4566 §5.2)
        const auto f = campos(linha.substr(2));
        // A third field that is not a decimal fitting 64 bits leaves versao empty, so a later "o="
        // line can still supply it.
        if (f.size() >= 3) versao = ler_decimal<std::uint64_t>(f[2]);
    });
    return versao;
}

namespace {

// Resumes the search after each match in the source, so inserted text is never scanned again. `de`
// must not be empty, or the loop would not advance.
std::string trocar_todas(std::string_view texto, std::string_view de, std::string_view para) {
    std::string saida;
    saida.reserve(texto.size());
    std::size_t inicio = 0;
    for (std::size_t achado; (achado = texto.find(de, inicio)) != std::string_view::npos;
         inicio = achado + de.size()) {
        saida.append(texto.substr(inicio, achado - inicio));
        saida.append(para);
    }
    saida.append(texto.substr(inicio));
    return saida;
}

std::string com_direcao(std::string_view sdp, std::string_view direcao) {
    const std::string nova = "a=" + std::string(direcao);
    constexpr std::array<std::string_view, 4> direcoes = {"a=sendrecv", "a=sendonly",
                                                          "a=recvonly", "a=inactive"};
    // The order of this array decides, not the position in the text: with both a=sendonly and
    // a=sendrecv present, only the a=sendrecv occurrences change.
    for (std::string_view d : direcoes) {
        if (sdp.find(d) != std::string_view::npos) return trocar_todas(sdp, d, nova);
    }
    // Trailing line ends go first, so the appended attribute does not land after a blank line.
    std::string_view corpo = sdp;
    while (!corpo.empty() && (corpo.back() == '\r' || corpo.back() == '\n')) corpo.remove_suffix(1);
    return std::string(corpo) + "\r\n" + nova + "\r\n";
}

}  // namespace

std::string reescrever_direcao_sdp(std::string_view sdp, std::string_view direcao,
                                   std::uint64_t versao) {
    const std::string texto = com_direcao(sdp, direcao);
    const bool termina_em_lf = !texto.empty() && texto.back() == '\n';

    // These views point into texto, which has to stay alive and unchanged until the lines are
    // joined.
    std::vector<std::string_view> linhas;
    cada_pedaco(texto, [&](std::string_view pedaco) { linhas.push_back(sem_cr_final(pedaco)); });
    // O pedaço depois do último LF é vazio: não é uma linha.
    if (termina_em_lf) linhas.pop_back();

    // Declared outside the loop because the replaced entry in linhas is a view of it, read again
    // when joining.
    std::string origem;
    for (auto& linha : linhas) {
        if (!linha.starts_with("o=")) continue;
        const auto f = campos(linha.substr(2));
        if (f.size() <= 2) continue;
        // RFC 3264 §8: uma oferta nova leva o sess-version maior e mantém o resto da origem.
        origem = "o=" + std::string(f[0]) + " " + std::string(f[1]) + " " + std::to_string(versao);
        // With versao 8, "o=ana 7 7 IN IP4 h" becomes "o=ana 7 8 IN IP4 h"; runs of spaces shrink
        // to one.
        for (std::size_t i = 3; i < f.size(); ++i) {
            origem += ' ';
            origem.append(f[i]);
        }
        linha = origem;
        break;
    }

    std::string saida;
    // Only a size hint: input with bare LFs gains a CR per line, and the string grows if needed.
    saida.reserve(texto.size() + 24);
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        if (i > 0) saida += "\r\n";
        saida.append(linhas[i]);
    }
    if (termina_em_lf) saida += "\r\n";
    return saida;
}

}  // namespace brivo::midia

/*
 * Splits a CSeq value into its number and method, rejecting text left over after them, and writes
 * the pair back in the same order.
 */
#include "sip/pilha/cseq.hpp"

#include "sip/pilha/lexico_interno.hpp"

#include <fmt/format.h>

namespace brivo::sip::pilha {

using namespace lexico;

nucleo::Resultado<CSeq, ErroCabecalho> analisar_cseq(std::string_view valor) {
    auto s = aparar(valor);
    std::size_t n = 0;
    while (n < s.size() && eh_digito(s[n])) ++n;
    if (n == 0) return nucleo::falha(ErroCabecalho::sintaxe);
    auto numero = ler_decimal(s.substr(0, n), 0xFFFFFFFFu);
    if (!numero) return nucleo::falha(ErroCabecalho::valor);
    s.remove_prefix(n);
    // Without this test "1INVITE" would pass as number 1 and method INVITE.
    if (s.empty() || !eh_espaco(s.front())) return nucleo::falha(ErroCabecalho::sintaxe);
    pular_espacos(s);
    auto metodo = ler_token(s);
    // The ends were trimmed at the start, so whatever remains here is a second word, as in "1
    // INVITE x".
    if (metodo.empty() || !s.empty()) return nucleo::falha(ErroCabecalho::sintaxe);
    return CSeq{static_cast<std::uint32_t>(*numero), std::string(metodo)};
}

nucleo::Resultado<CSeq, ErroCabecalho> cseq(const Mensagem& m) {
    auto v = m.valor("CSeq");
    if (!v) return nucleo::falha(ErroCabecalho::ausente);
    return analisar_cseq(*v);
}

std::string escrever(const CSeq& c) { return fmt::format("{} {}", c.numero, c.metodo); }

}  // namespace brivo::sip::pilha

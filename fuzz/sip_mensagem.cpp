// Alvo de libFuzzer: bytes quaisquer como datagrama e como fluxo TCP.
// Além de não quebrar, confere três propriedades: o que a leitura aceitou os acessores tipados
// também leem; o que foi lido e escrito de novo é lido de novo igual; e um fluxo partido em
// qualquer ponto dá as mesmas mensagens que inteiro.
#include "sip/pilha/analisador.hpp"
#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/cseq.hpp"
#include "sip/pilha/digest.hpp"
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/enquadrador.hpp"
#include "sip/pilha/serializador.hpp"
#include "sip/pilha/via.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace brivo::sip::pilha;

namespace {

void exercitar_cabecalhos(const Mensagem& m) {
    (void)vias(m);
    (void)from(m);
    (void)to(m);
    (void)cseq(m);
    (void)call_id(m);
    (void)max_forwards(m);
    (void)expires(m);
    (void)tipo_conteudo(m);
    (void)contato_curinga(m);
    for (auto nome : {"Contact", "Route", "Record-Route", "Refer-To"}) (void)enderecos(m, nome);
    for (auto v : m.valores("Reason")) (void)analisar_reason(v);
    for (auto v : m.valores("WWW-Authenticate")) (void)analisar_desafio(v);
    for (auto v : m.valores("Authorization")) (void)analisar_autorizacao(v);
    if (m.eh_requisicao()) (void)analisar_uri(m.uri);
}

/// Os cabeçalhos sem Content-Length, que a escrita refaz a partir do corpo.
std::vector<Cabecalho> sem_content_length(std::vector<Cabecalho> cs) {
    std::erase_if(cs, [](const Cabecalho& c) { return mesmo_cabecalho(c.nome, "Content-Length"); });
    return cs;
}

std::vector<std::string> quadros(std::string_view fluxo, std::size_t corte) {
    Enquadrador e;
    std::vector<std::string> saida;
    auto drenar = [&] {
        for (int i = 0; i < 100000; ++i) {
            auto r = e.proximo();
            if (!r) {
                saida.push_back("!erro");
                return false;
            }
            if (std::holds_alternative<FaltamBytes>(*r)) return true;
            if (auto* q = std::get_if<QuadroMensagem>(&*r)) saida.emplace_back(q->bruto);
        }
        std::abort();
    };
    e.alimentar(fluxo.substr(0, corte));
    if (drenar()) {
        e.alimentar(fluxo.substr(corte));
        drenar();
    }
    return saida;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    std::string_view bytes(reinterpret_cast<const char*>(dados), tamanho);
    auto r = analisar_mensagem(bytes);
    if (r) {
        exercitar_cabecalhos(*r);
        // A leitura valida numa passada própria: numa mensagem lida, os acessores concordam.
        bool validos = vias(*r) && from(*r) && to(*r) && cseq(*r) && call_id(*r) &&
                       (!r->buscar("Max-Forwards") || max_forwards(*r));
        for (auto nome : {"Contact", "Route", "Record-Route"}) validos = validos && enderecos(*r, nome);
        if (!validos) std::abort();
        auto texto = serializar(*r);
        auto de_novo = analisar_mensagem(texto);
        if (!de_novo || sem_content_length(de_novo->cabecalhos) != sem_content_length(r->cabecalhos) ||
            de_novo->corpo != r->corpo || de_novo->uri != r->uri)
            std::abort();
    } else {
        (void)status_para_falha(r.erro());
    }
    auto inteiro = quadros(bytes, bytes.size());
    auto partido = quadros(bytes, tamanho ? dados[0] % (tamanho + 1) : 0);
    // Um erro pode aparecer antes num fluxo partido só se o inteiro também terminou em erro.
    if (inteiro != partido && !(inteiro.size() && inteiro.back() == "!erro")) std::abort();
    return 0;
}

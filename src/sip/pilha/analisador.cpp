#include "sip/pilha/analisador.hpp"

#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/cseq.hpp"
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/lexico_interno.hpp"
#include "sip/pilha/uri.hpp"
#include "sip/pilha/via.hpp"

#include <algorithm>

namespace brivo::sip::pilha {

using namespace lexico;

namespace {

nucleo::Falha<FalhaAnalise> falhar(ErroAnalise tipo, std::string cabecalho = {}, std::optional<Mensagem> parcial = {}) {
    return nucleo::falha(FalhaAnalise{tipo, std::move(cabecalho), std::move(parcial)});
}

/// Um CR no meio de uma linha não é fim de linha nem cabe num valor (nem num quoted-pair,
/// §25.1); deixá-lo passar permitiria que a escrita abrisse uma linha nova. Outros controles
/// escapados num quoted-string são válidos (RFC 4475 intmeth) e ficam.
bool linha_limpa(std::string_view linha) { return linha.find('\r') == std::string_view::npos; }

/// Próxima linha física a partir de `pos`, sem o CRLF (LF sozinho também termina a linha).
/// Vazio quando não há fim de linha antes do fim dos bytes.
std::optional<std::string_view> proxima_linha(std::string_view bytes, std::size_t& pos) {
    auto lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) return std::nullopt;
    auto linha = bytes.substr(pos, lf - pos);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    pos = lf + 1;
    return linha;
}

struct LinhaInicial {
    bool reconhecida = false;          // dá para saber se é requisição ou resposta
    std::optional<ErroAnalise> erro;   // falha da linha que ainda deixa ler os cabeçalhos
};

LinhaInicial ler_linha_inicial(std::string_view linha, Mensagem& m) {
    LinhaInicial r;
    // A versão compara sem caixa (RFC 3261 §7.1): "sip/2.0" é a mesma.
    if (linha.size() >= 4 && iguais_sem_caixa(linha.substr(0, 4), "SIP/")) {
        m.tipo = TipoMensagem::resposta;
        auto sp = linha.find(' ');
        auto versao = linha.substr(0, sp);
        if (sp == std::string_view::npos) return r;
        r.reconhecida = true;
        if (!iguais_sem_caixa(versao, "SIP/2.0")) {
            r.erro = ErroAnalise::versao;
            return r;
        }
        auto resto = linha.substr(sp + 1);
        auto sp2 = resto.find(' ');
        auto codigo = resto.substr(0, sp2);
        auto n = codigo.size() == 3 ? ler_decimal(codigo, 699) : std::nullopt;
        if (!n || *n < 100) {
            r.erro = ErroAnalise::status;
            return r;
        }
        m.status = static_cast<std::uint16_t>(*n);
        if (sp2 != std::string_view::npos) m.razao = std::string(resto.substr(sp2 + 1));
        return r;
    }
    m.tipo = TipoMensagem::requisicao;
    auto sp = linha.find(' ');
    if (sp == std::string_view::npos || sp == 0) return r;
    auto metodo = linha.substr(0, sp);
    // A versão é o último campo; espaços no fim (RFC 4475 trws) não a escondem.
    auto sem_fim = linha;
    while (!sem_fim.empty() && (sem_fim.back() == ' ' || sem_fim.back() == '\t')) sem_fim.remove_suffix(1);
    auto ultimo_sp = sem_fim.size();
    while (ultimo_sp > 0 && !eh_espaco(sem_fim[ultimo_sp - 1])) --ultimo_sp;
    ultimo_sp = ultimo_sp == 0 ? std::string_view::npos : ultimo_sp - 1;
    if (ultimo_sp == std::string_view::npos || ultimo_sp <= sp) return r;
    auto versao = sem_fim.substr(ultimo_sp + 1);
    if (versao.size() < 4 || !iguais_sem_caixa(versao.substr(0, 4), "SIP/") || !eh_token(metodo)) return r;
    r.reconhecida = true;
    m.metodo = std::string(metodo);
    auto uri = linha.substr(sp + 1, ultimo_sp - sp - 1);
    m.uri = std::string(aparar(uri));
    if (!iguais_sem_caixa(versao, "SIP/2.0")) {
        r.erro = ErroAnalise::versao;
        return r;
    }
    // Exatamente "Método SP URI SP SIP/2.0" (§25.1): nada de LWS extra (lwsstart, lwsruri,
    // trws) nem "<>" em volta da URI (ltgtruri).
    bool espaco_no_meio = std::any_of(uri.begin(), uri.end(), eh_espaco);
    if (uri.empty() || espaco_no_meio || sem_fim.size() != linha.size() || uri.front() == '<') {
        r.erro = ErroAnalise::uri_requisicao;
        return r;
    }
    if (uri.size() >= 4 && (iguais_sem_caixa(uri.substr(0, 4), "sip:") ||
                            (uri.size() >= 5 && iguais_sem_caixa(uri.substr(0, 5), "sips:")))) {
        auto u = analisar_uri(uri);
        // Cabeçalhos de URI não cabem numa Request-URI (RFC 3261 §19.1.5; RFC 4475 escruri).
        if (!u || !u->cabecalhos.empty()) r.erro = ErroAnalise::uri_requisicao;
    } else {
        auto dois_pontos = uri.find(':');
        if (dois_pontos == 0 || dois_pontos == std::string_view::npos || !eh_alfa(uri.front()) || !linha_limpa(uri))
            r.erro = ErroAnalise::uri_requisicao;
    }
    return r;
}

/// Valida os cabeçalhos que a pilha interpreta numa passada só, pelo código de cada linha e
/// sem alocar; devolve o primeiro problema na ordem de sempre (falta, repetição, sintaxe de
/// Via, From, To, Call-ID, CSeq, Max-Forwards, Contact, Route, Record-Route, método do CSeq).
std::optional<FalhaAnalise> validar(const Mensagem& m) {
    using enum TipoCabecalho;
    auto erro = [](ErroAnalise t, std::string_view nome) { return FalhaAnalise{t, std::string(nome), std::nullopt}; };
    struct Visto {
        std::size_t linhas = 0;
        bool valido = true;  // a primeira linha (ou todas, nos de lista)
    };
    Visto v_via, v_from, v_to, v_call_id, v_cseq, v_max, v_contact, v_route, v_rr;
    std::size_t itens_via = 0;
    std::optional<CSeq> c;
    // Linha única: só a primeira se lê (a repetição já é erro). Lista: todas.
    auto primeira = [](Visto& v, auto&& ler) {
        if (v.linhas++ == 0) v.valido = ler();
    };
    auto lista = [](Visto& v, std::string_view valor) {
        ++v.linhas;
        v.valido = v.valido && linha_de_enderecos_valida(valor);
    };
    for (const auto& h : m.cabecalhos) {
        std::string_view valor = h.valor;
        switch (h.tipo) {
            case via:
                ++v_via.linhas;
                if (validar_linha_via(valor, itens_via)) v_via.valido = false;
                break;
            case from: primeira(v_from, [&] { return endereco_valido(valor); }); break;
            case to: primeira(v_to, [&] { return endereco_valido(valor); }); break;
            case call_id: primeira(v_call_id, [&] { return analisar_call_id(valor).ok(); }); break;
            case max_forwards: primeira(v_max, [&] { return analisar_numero(valor, 255).ok(); }); break;
            case cseq:
                primeira(v_cseq, [&] {
                    auto r = analisar_cseq(valor);
                    if (r) c = std::move(r).valor();
                    return c.has_value();
                });
                break;
            case contact: lista(v_contact, valor); break;
            case route: lista(v_route, valor); break;
            case record_route: lista(v_rr, valor); break;
            default: break;
        }
    }
    const std::pair<std::string_view, const Visto*> obrigatorios[] = {
        {"Via", &v_via}, {"From", &v_from}, {"To", &v_to}, {"Call-ID", &v_call_id}, {"CSeq", &v_cseq}};
    for (auto [nome, v] : obrigatorios)
        if (v->linhas == 0) return erro(ErroAnalise::cabecalho_obrigatorio, nome);
    const std::pair<std::string_view, const Visto*> unicos[] = {
        {"From", &v_from}, {"To", &v_to}, {"Call-ID", &v_call_id}, {"CSeq", &v_cseq}, {"Max-Forwards", &v_max}};
    for (auto [nome, v] : unicos)
        if (v->linhas > 1) return erro(ErroAnalise::cabecalho_repetido, nome);
    if (itens_via == 0) v_via.valido = false;
    const std::pair<std::string_view, const Visto*> interpretados[] = {
        {"Via", &v_via},   {"From", &v_from},        {"To", &v_to},       {"Call-ID", &v_call_id},
        {"CSeq", &v_cseq}, {"Max-Forwards", &v_max}, {"Contact", &v_contact}, {"Route", &v_route},
        {"Record-Route", &v_rr}};
    for (auto [nome, v] : interpretados)
        if (!v->valido) return erro(ErroAnalise::cabecalho_invalido, nome);
    if (m.eh_requisicao() && c->metodo != m.metodo) return erro(ErroAnalise::cseq_divergente, "CSeq");
    return std::nullopt;
}

}  // namespace

nucleo::Resultado<Mensagem, FalhaAnalise> analisar_mensagem(std::string_view bytes, const LimitesMensagem& limites) {
    if (bytes.size() > limites.tamanho_maximo) return falhar(ErroAnalise::grande_demais);
    std::size_t pos = 0;
    while (pos < bytes.size() && (bytes[pos] == '\r' || bytes[pos] == '\n')) ++pos;
    if (pos == bytes.size()) return falhar(ErroAnalise::vazia);

    Mensagem m;
    auto primeira = proxima_linha(bytes, pos);
    if (!primeira) {
        auto resto = bytes.substr(pos);
        if (resto.size() > limites.linha_maxima) return falhar(ErroAnalise::linha_longa);
        Mensagem descarte;
        if (!linha_limpa(resto) || !ler_linha_inicial(resto, descarte).reconhecida) return falhar(ErroAnalise::linha_inicial);
        return falhar(ErroAnalise::sem_fim_de_cabecalhos);
    }
    if (primeira->size() > limites.linha_maxima) return falhar(ErroAnalise::linha_longa);
    if (!linha_limpa(*primeira)) return falhar(ErroAnalise::linha_inicial);
    auto inicial = ler_linha_inicial(*primeira, m);
    if (!inicial.reconhecida) return falhar(ErroAnalise::linha_inicial);
    auto com_parcial = [&](ErroAnalise t, std::string nome = {}) {
        return falhar(t, std::move(nome), m.eh_requisicao() ? std::optional<Mensagem>(m) : std::nullopt);
    };

    // Uma alocação para a lista na mensagem comum (14 linhas cabem no cache rápido do malloc,
    // abaixo de 1 KiB); mais linhas só a fazem crescer.
    m.cabecalhos.reserve(14);
    // Cabeçalhos: uma linha que começa com espaço continua a anterior (dobra, §7.3.1).
    std::size_t tamanho_logico = 0;
    while (true) {
        // Um datagrama que acaba logo depois de uma linha completa, sem a linha vazia, é lido
        // como cabeçalhos sem corpo (RFC 4475 baddn termina assim).
        if (pos == bytes.size()) break;
        auto linha = proxima_linha(bytes, pos);
        if (!linha) {
            if (bytes.size() - pos > limites.linha_maxima) return com_parcial(ErroAnalise::linha_longa);
            return com_parcial(ErroAnalise::sem_fim_de_cabecalhos);
        }
        if (linha->empty()) break;
        if (linha->size() > limites.linha_maxima) return com_parcial(ErroAnalise::linha_longa);
        if (!linha_limpa(*linha)) return com_parcial(ErroAnalise::cabecalho_malformado);
        if (linha->front() == ' ' || linha->front() == '\t') {
            if (m.cabecalhos.empty()) return com_parcial(ErroAnalise::cabecalho_malformado);
            tamanho_logico += linha->size();
            if (tamanho_logico > limites.linha_maxima) return com_parcial(ErroAnalise::linha_longa);
            auto continuacao = aparar(*linha);
            auto& valor = m.cabecalhos.back().valor;
            if (!continuacao.empty()) {
                if (!valor.empty()) valor.push_back(' ');
                valor.append(continuacao);
            }
            continue;
        }
        // Nome (token), espaços opcionais e ":"; qualquer outra coisa antes do ":" é malformada.
        auto resto_linha = *linha;
        auto nome = ler_token(resto_linha);
        pular_espacos(resto_linha);
        if (nome.empty() || resto_linha.empty() || resto_linha.front() != ':')
            return com_parcial(ErroAnalise::cabecalho_malformado);
        if (m.cabecalhos.size() >= limites.max_cabecalhos) return com_parcial(ErroAnalise::cabecalhos_demais);
        tamanho_logico = linha->size();
        auto& c = m.cabecalhos.emplace_back();
        c.nome.append(nome);
        c.valor.append(aparar(resto_linha.substr(1)));
        c.tipo = classificar_cabecalho(nome);
    }
    if (inicial.erro) return com_parcial(*inicial.erro);

    // Corpo: Content-Length manda; sem ele (datagrama), o resto.
    auto resto = bytes.substr(pos);
    std::optional<std::size_t> tamanho_corpo;
    for (const auto& c : m.cabecalhos) {
        if (c.tipo != TipoCabecalho::content_length) continue;
        auto n = ler_decimal(aparar(c.valor), limites.corpo_maximo);
        if (!n) return com_parcial(ErroAnalise::content_length_invalido, "Content-Length");
        if (tamanho_corpo && *tamanho_corpo != *n) return com_parcial(ErroAnalise::cabecalho_repetido, "Content-Length");
        tamanho_corpo = static_cast<std::size_t>(*n);
    }
    if (tamanho_corpo) {
        if (*tamanho_corpo > resto.size()) return com_parcial(ErroAnalise::corpo_truncado, "Content-Length");
        resto = resto.substr(0, *tamanho_corpo);
    } else if (resto.size() > limites.corpo_maximo) {
        return com_parcial(ErroAnalise::corpo_grande_demais);
    }

    if (auto f = validar(m)) {
        f->parcial = m.eh_requisicao() ? std::optional<Mensagem>(m) : std::nullopt;
        if (f->parcial) f->parcial->corpo.assign(resto);
        return nucleo::falha(std::move(*f));
    }
    m.corpo.assign(resto);
    return m;
}

std::uint16_t status_para_falha(const FalhaAnalise& f) {
    if (!f.parcial || !f.parcial->eh_requisicao()) return 0;
    // Sem Via a resposta não tem para onde ir; um ACK nunca é respondido (§17.2.3).
    if (!f.parcial->buscar("Via") || f.parcial->metodo == "ACK") return 0;
    return f.tipo == ErroAnalise::versao ? 505 : 400;
}

std::string_view descrever(ErroAnalise e) {
    switch (e) {
        case ErroAnalise::vazia: return "mensagem vazia";
        case ErroAnalise::grande_demais: return "mensagem grande demais";
        case ErroAnalise::linha_inicial: return "linha inicial irreconhecível";
        case ErroAnalise::versao: return "versão de SIP não suportada";
        case ErroAnalise::uri_requisicao: return "Request-URI inválida";
        case ErroAnalise::status: return "código de status inválido";
        case ErroAnalise::sem_fim_de_cabecalhos: return "cabeçalhos sem linha vazia no fim";
        case ErroAnalise::linha_longa: return "linha longa demais";
        case ErroAnalise::cabecalhos_demais: return "cabeçalhos demais";
        case ErroAnalise::cabecalho_malformado: return "linha de cabeçalho malformada";
        case ErroAnalise::cabecalho_obrigatorio: return "falta cabeçalho obrigatório";
        case ErroAnalise::cabecalho_invalido: return "cabeçalho inválido";
        case ErroAnalise::cabecalho_repetido: return "cabeçalho repetido";
        case ErroAnalise::content_length_invalido: return "Content-Length inválido";
        case ErroAnalise::corpo_truncado: return "corpo menor que o Content-Length";
        case ErroAnalise::corpo_grande_demais: return "corpo grande demais";
        case ErroAnalise::cseq_divergente: return "método do CSeq diferente do da requisição";
    }
    return "mensagem inválida";
}

}  // namespace brivo::sip::pilha

/*
 * Turns parsed SIP messages into dialog state and into the messages and events a caller has to
 * send or publish, with no network access and no clock of its own. Dialogo holds identity, route
 * set, remote target and CSeq counters, and builds requests from them. decidir_pedido runs an
 * incoming request through that state to pick an automatic answer. ConviteCliente feeds responses
 * to our INVITE into early and confirmed dialogs, while ConviteServidor moves an incoming INVITE
 * from Trying towards its ACK. Both return a Saida that the caller must carry out, and
 * ConviteServidor also relies on being called again at the deadline it returns.
 */
#include "sip/dialogo/dialogo.hpp"

#include "sip/pilha/cseq.hpp"
#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/uri.hpp"

#include <algorithm>

namespace brivo::sip::dialogo {

using namespace pilha;

namespace {

// An empty tag counts as no tag, so callers have a single case to test.
std::optional<std::string> tag_de(const nucleo::Resultado<Endereco, ErroCabecalho>& e) {
    if (!e.ok() || !e->tag() || e->tag()->empty()) return std::nullopt;
    return std::string(*e->tag());
}

/// O Contact da mensagem como alvo remoto; vazio quando não há um utilizável.
std::optional<std::string> alvo_do_contato(const Mensagem& m) {
    // When there are several contacts the first one wins. A header that fails to parse is treated
    // like a missing one.
    auto cs = enderecos(m, "Contact");
    if (!cs.ok() || cs->empty()) return std::nullopt;
    return cs->front().uri;
}

// An unreadable Record-Route gives an empty route set, not an error. With inverter, received A, B,
// C becomes C, B, A, the order in which the side that sent the INVITE crosses the proxies.
std::vector<std::string> record_route(const Mensagem& m, bool inverter) {
    std::vector<std::string> rotas;
    auto rr = enderecos(m, "Record-Route");
    if (!rr.ok()) return rotas;
    for (auto& e : *rr) rotas.push_back(escrever(e));
    if (inverter) std::reverse(rotas.begin(), rotas.end());
    return rotas;
}

// A route that can't be parsed, or isn't a SIP URI, counts as loose, so requisicao leaves the
// Route list and the Request-URI as they are.
bool rota_livre(std::string_view rota) {
    auto e = analisar_endereco(rota);
    if (!e.ok()) return true;
    auto u = e->uri_sip();
    return !u.ok() || tem_parametro(u->parametros, "lr");
}

/// A URI como vai numa Request-URI ou numa Route (§19.1.1, tabela 1): sem cabeçalhos "?…" e sem
/// o parâmetro method, que um Contact pode trazer. Sem nada a tirar (ou de outro esquema), fica
/// como veio.
std::string sem_o_que_a_requisicao_nao_admite(const std::string& uri) {
    auto u = analisar_uri(uri);
    // Returning the input here keeps the peer's exact text; the URI is rewritten only when
    // something has to come out.
    if (!u.ok() || (u->cabecalhos.empty() && !tem_parametro(u->parametros, "method"))) return uri;
    u->cabecalhos.clear();
    remover_parametro(u->parametros, "method");
    return escrever(*u);
}

std::string valor_ou_vazio(const Mensagem& m, std::string_view nome) {
    auto v = m.valor(nome);
    return v ? std::string(*v) : std::string();
}

}  // namespace

// The To tag may be missing, as in the INVITE that opens a dialog; tag_local is then empty and
// como_uas fills it in.
std::optional<IdDialogo> id_de_requisicao_recebida(const Mensagem& req) {
    auto cid = call_id(req);
    auto remota = tag_de(from(req));
    if (!cid.ok() || cid->empty() || !remota) return std::nullopt;
    return IdDialogo{std::string(*cid), tag_de(to(req)).value_or(""), *remota};
}

// tag_remota comes back empty when the To has no tag, so callers that need a dialog must check it
// themselves.
std::optional<IdDialogo> id_de_resposta(const Mensagem& resposta) {
    auto cid = call_id(resposta);
    auto local = tag_de(from(resposta));
    if (!cid.ok() || cid->empty() || !local) return std::nullopt;
    return IdDialogo{std::string(*cid), *local, tag_de(to(resposta)).value_or("")};
}

std::string_view nome_fase(Fase f) {
    switch (f) {
        case Fase::calling: return "Calling";
        case Fase::trying: return "Trying";
        case Fase::early: return "Early";
        case Fase::wait_ack: return "WaitAck";
        case Fase::confirmed: return "Confirmed";
        case Fase::terminated: return "Terminated";
    }
    return "?";
}

ErroSip erro_dialogo(std::string texto, std::string detalhe) {
    return ErroSip{TipoErroSip::dialogo, std::move(texto), std::move(detalhe)};
}

// ---- Dialogo ----

nucleo::Resultado<Dialogo, ErroSip> Dialogo::como_uac(const Mensagem& invite, const Mensagem& resposta) {
    auto id = id_de_resposta(resposta);
    auto cs = cseq(invite);
    // montar_uac accepts missing pieces silently, so the remote tag and a readable CSeq are
    // required here first.
    if (!id || id->tag_remota.empty() || !cs.ok())
        return nucleo::falha(erro_dialogo("resposta sem tag", "To"));
    return montar_uac(invite, resposta);
}

Dialogo Dialogo::montar_uac(const Mensagem& invite, const Mensagem& resposta) {
    Dialogo d;
    if (auto id = id_de_resposta(resposta)) d.id_ = std::move(*id);
    d.local_ = valor_ou_vazio(invite, "From");
    d.remoto_ = valor_ou_vazio(resposta, "To");
    // Without a usable Contact, later requests go to the URI the INVITE was sent to.
    d.alvo_ = alvo_do_contato(resposta).value_or(invite.uri);
    d.rotas_ = record_route(resposta, true);
    // Counting continues from the INVITE: if it had CSeq 5, the next request in the dialog gets 6.
    if (auto cs = cseq(invite); cs.ok()) d.cseq_local_ = cs->numero;
    return d;
}

nucleo::Resultado<Dialogo, ErroSip> Dialogo::como_uas(const Mensagem& invite, std::string tag_local) {
    auto id = id_de_requisicao_recebida(invite);
    auto cs = cseq(invite);
    auto para = to(invite);
    if (!id || !cs.ok() || !para.ok()) return nucleo::falha(erro_dialogo("requisição sem tag", "From"));
    Dialogo d;
    d.id_ = std::move(*id);
    d.id_.tag_local = std::move(tag_local);
    auto local = *para;
    // Any tag already in the To is dropped before ours is added, so the header we send carries
    // just one.
    remover_parametro(local.parametros, "tag");
    local.parametros.push_back({"tag", d.id_.tag_local});
    d.local_ = escrever(local);
    d.remoto_ = valor_ou_vazio(invite, "From");
    d.alvo_ = alvo_do_contato(invite).value_or("");
    d.rotas_ = record_route(invite, false);
    // This number is the floor for receber, and ConviteServidor later takes it as the CSeq the ACK
    // must match.
    d.cseq_remoto_ = cs->numero;
    // §12.1.1: o nosso CSeq começa vazio; o primeiro pedido nosso escolhe um número.
    d.cseq_local_ = 0;
    return d;
}

Mensagem Dialogo::requisicao(std::string metodo) {
    std::string uri = sem_o_que_a_requisicao_nao_admite(alvo_);
    std::vector<std::string> route = rotas_;
    // Strict routing example: with routes A (no lr) and B and target T, the Request-URI becomes A
    // and the Route headers are B, then T. With a loose first route, T stays in the Request-URI
    // and the routes go out unchanged.
    if (!route.empty() && !rota_livre(route.front())) {
        // §12.2.1.1, roteamento estrito: a primeira rota vira a Request-URI e o alvo vai ao fim.
        auto e = analisar_endereco(route.front());
        route.erase(route.begin());
        route.push_back("<" + uri + ">");
        if (e.ok()) uri = sem_o_que_a_requisicao_nao_admite(e->uri);
    }
    auto m = Mensagem::nova_requisicao(metodo, uri);
    for (auto& r : route) m.adicionar("Route", r);
    m.adicionar("Max-Forwards", "70");
    m.adicionar("From", local_);
    m.adicionar("To", remoto_);
    m.adicionar("Call-ID", id_.call_id);
    // The increment is stored, so building a request uses up a number even if it is not sent.
    m.adicionar("CSeq", std::to_string(++cseq_local_) + " " + metodo);
    return m;
}

Mensagem Dialogo::ack(std::uint32_t numero) const {
    auto copia = *this;
    // requisicao adds one, so starting one lower lands on the requested number: 5 becomes 4, then
    // 5 again. For 0 the unsigned value wraps and comes back to 0. Working on a copy leaves the
    // real counter alone.
    copia.cseq_local_ = numero - 1;
    auto m = copia.requisicao("ACK");
    return m;
}

std::uint16_t Dialogo::receber(const Mensagem& req) {
    if (req.metodo == "ACK" || req.metodo == "CANCEL") return 0;
    auto cs = cseq(req);
    if (!cs.ok()) return 400;
    // An equal CSeq passes: after 7, a 6 gets 500 while 7 and 8 are accepted.
    if (cseq_remoto_ && cs->numero < *cseq_remoto_) return 500;
    cseq_remoto_ = cs->numero;
    return 0;
}

void Dialogo::atualizar_alvo(const Mensagem& m) {
    // A message without a usable Contact leaves the current target in place.
    if (auto a = alvo_do_contato(m)) alvo_ = std::move(*a);
}

bool Dialogo::ack_novo(const Mensagem& ack) {
    auto cs = cseq(ack);
    // Lower numbers are refused as well as equal ones: after the ACK for 8, a late one for 7
    // returns false.
    if (!cs.ok() || (cseq_ultimo_ack_ && cs->numero <= *cseq_ultimo_ack_)) return false;
    cseq_ultimo_ack_ = cs->numero;
    return true;
}

void Dialogo::confirmar_com(const Mensagem& resposta_2xx) {
    // The route set is replaced even if the 2xx has no Record-Route, which empties it. The
    // identity and the CSeq counters stay as the early dialog had them.
    rotas_ = record_route(resposta_2xx, true);
    remoto_ = valor_ou_vazio(resposta_2xx, "To");
    atualizar_alvo(resposta_2xx);
}

// ---- pedidos do par ----

namespace {

// The comparison is case-sensitive, and BYE is missing because decidir_pedido deals with it
// earlier. A method not listed, such as UPDATE, gets 501.
bool sobe_ao_dono(std::string_view metodo) {
    for (std::string_view m : {"INVITE", "PUBLISH", "NOTIFY", "REFER", "MESSAGE", "INFO", "OPTIONS"})
        if (metodo == m) return true;
    return false;
}

}  // namespace

DecisaoPedido decidir_pedido(Dialogo* dialogo, Fase fase, bool reinvite_pendente, const Mensagem& req) {
    if (fase == Fase::terminated || !dialogo) return {481};
    // The CSeq is recorded before the method is looked at, so a request answered 491 or 501 still
    // raises the floor for the next one.
    if (auto s = dialogo->receber(req)) return {s};
    if (req.metodo == "BYE") return {200, true};
    if (!sobe_ao_dono(req.metodo)) return {501};
    if (req.metodo == "INVITE") {
        // This returns before the target is touched, so a refused re-INVITE can't redirect the
        // dialog.
        if (reinvite_pendente) return {491};
        dialogo->atualizar_alvo(req);
    } else if (req.metodo == "REFER") {
        dialogo->atualizar_alvo(req);
    }
    return {};
}

// ---- ConviteServidor ----

ConviteServidor::ConviteServidor(Dialogo dialogo, Duracao t1, Duracao t2)
    : dialogo_(std::move(dialogo)), t1_(t1), t2_(t2), cseq_invite_(dialogo_.cseq_remoto_.value_or(0)) {}

ConviteServidor::Saida ConviteServidor::terminar(std::string motivo) {
    Saida s;
    // The empty result on a second call keeps the terminated event from being published twice.
    if (fase_ == Fase::terminated) return s;
    fase_ = Fase::terminated;
    s.eventos.push_back({Fase::terminated, std::move(motivo)});
    return s;
}

std::optional<ConviteServidor::Instante> ConviteServidor::proximo_prazo() const {
    if (fase_ != Fase::wait_ack) return std::nullopt;
    // Whichever comes first wins: with T1 at 500 ms the limit is 32 s after the 2xx, so the last
    // wait may be cut short.
    return std::min(proxima_repeticao_, inicio_ack_ + 64 * t1_);
}

ConviteServidor::Saida ConviteServidor::ao_responder(std::uint16_t status, Instante agora) {
    Saida s;
    if (!pendente()) return s;
    if (status < 200) {
        // Repeated provisional answers give one event: 180 followed by 183 publishes early once.
        if (fase_ != Fase::early) s.eventos.push_back({Fase::early, {}});
        fase_ = Fase::early;
        return s;
    }
    if (status >= 300) return terminar("recusada com " + std::to_string(status));
    fase_ = Fase::wait_ack;
    s.eventos.push_back({Fase::wait_ack, {}});
    inicio_ack_ = agora;
    intervalo_ = t1_;
    proxima_repeticao_ = agora + intervalo_;
    s.prazo = proximo_prazo();
    return s;
}

ConviteServidor::Saida ConviteServidor::ao_ack(const Mensagem& ack) {
    Saida s;
    if (fase_ != Fase::wait_ack) return s;
    // O ACK do 2xx ao INVITE tem o CSeq dele; um ACK de outro número não é deste 2xx.
    auto cs = cseq(ack);
    if (!cs.ok() || cs->numero != cseq_invite_) return s;
    // Leaving wait_ack is what stops the repeats; a timer that fires afterwards gets an empty
    // result from ao_expirar.
    fase_ = Fase::confirmed;
    s.eventos.push_back({Fase::confirmed, {}});
    return s;
}

ConviteServidor::Saida ConviteServidor::ao_cancelado() {
    if (!pendente()) return {};
    return terminar("cancelada pelo chamador");
}

ConviteServidor::Saida ConviteServidor::ao_expirar(Instante agora) {
    Saida s;
    if (fase_ != Fase::wait_ack) return s;
    // The limit is tested before the repeat, so when both are due the dialog ends and the 2xx is
    // not sent again.
    if (agora >= inicio_ack_ + 64 * t1_) {
        // §13.3.1.4: sem ACK em 64·T1, o diálogo é confirmado e encerrado com BYE.
        auto bye = dialogo_.requisicao("BYE");
        s = terminar("ACK não recebido");
        // The BYE is attached after the assignment, because terminar returns a fresh Saida that
        // would overwrite it.
        s.bye = std::move(bye);
        return s;
    }
    if (agora >= proxima_repeticao_) {
        s.repetir_2xx = true;
        // With T1 at 500 ms and T2 at 4 s the waits are 0.5, 1, 2, 4, 4 s and so on. Each one
        // counts from agora, so a late call pushes the later repeats back.
        intervalo_ = std::min(2 * intervalo_, t2_);
        proxima_repeticao_ = agora + intervalo_;
    }
    // A call made too early gets the same deadline back, so the caller can simply rearm.
    s.prazo = proximo_prazo();
    return s;
}

// ---- ConviteCliente ----

ConviteCliente::ConviteCliente(Mensagem invite) : invite_(std::move(invite)) {
    if (auto cs = cseq(invite_); cs.ok()) cseq_ = cs->numero;
}

void ConviteCliente::reenviado(Mensagem invite) {
    invite_ = std::move(invite);
    if (auto cs = cseq(invite_); cs.ok()) cseq_ = cs->numero;
    // Early dialogs belong to the previous attempt, so the new one starts without them. Late
    // responses to the old CSeq are then dropped in ao_receber.
    provisoria_ = false;
    precoces_.clear();
}

ConviteCliente::Saida ConviteCliente::ao_receber(const Mensagem& resposta) {
    Saida s;
    auto cs = cseq(resposta);
    auto st = resposta.status;
    // Encerrado sem diálogo, só um 2xx ainda pede algo (ACK e BYE).
    if (terminado_ && !confirmado_ && (st < 200 || st >= 300)) return s;
    if (!cs.ok() || cs->metodo != "INVITE" || cs->numero != cseq_) return s;
    auto id = id_de_resposta(resposta);
    if (st < 200) {
        if (st == 100) return s;
        // Read before the flag is set, otherwise an untagged first provisional would publish no
        // early event.
        bool primeira = !provisoria_;
        provisoria_ = true;
        if (confirmado_ || !id || id->tag_remota.empty()) {
            if (primeira && !confirmado_) s.eventos.push_back({Fase::early, {}});
            return s;
        }
        // Each new To tag is a separate branch: 180 from a, 180 from b and 183 from a give two
        // early events.
        if (!precoces_.count(id->tag_remota)) {
            auto d = Dialogo::como_uac(invite_, resposta);
            if (d.ok()) precoces_.emplace(id->tag_remota, std::move(*d));
            s.eventos.push_back({Fase::early, {}});
        } else if (primeira) {
            s.eventos.push_back({Fase::early, {}});
        }
        return s;
    }
    if (st >= 300) {
        if (!confirmado_ && !terminado_) {
            terminado_ = true;
            precoces_.clear();
            s.eventos.push_back({Fase::terminated, std::to_string(st) + " " + resposta.razao});
        }
        return s;
    }
    std::string tag = id ? id->tag_remota : std::string();
    // Tested before the Contact check, so a repeated 2xx gets its ACK even if that copy has no
    // Contact.
    if (confirmado_ && confirmado_->id().tag_remota == tag) {
        // Repetição do 2xx: o ACK se perdeu (§13.2.2.4).
        s.envios.push_back({confirmado_->ack(cseq_)});
        return s;
    }
    // §12.1.2 e §13.3.1.4: sem tag no To ou sem Contact o 2xx não forma diálogo.
    bool forma_dialogo = !tag.empty() && alvo_do_contato(resposta).has_value();
    // terminado_ covers a 200 that crosses our CANCEL: the call has ended here, but the peer still
    // needs an ACK and a BYE.
    if (confirmado_ || terminado_ || !forma_dialogo) {
        recusar_2xx(resposta, tag, s);
        if (!confirmado_ && !terminado_) {
            terminado_ = true;
            precoces_.clear();
            s.eventos.push_back({Fase::terminated, std::to_string(st) + " sem diálogo"});
        }
        return s;
    }
    auto it = precoces_.find(tag);
    if (it != precoces_.end()) {
        confirmado_ = std::move(it->second);
        confirmado_->confirmar_com(resposta);
    } else {
        auto d = Dialogo::como_uac(invite_, resposta);
        if (!d.ok()) return s;
        confirmado_ = std::move(*d);
    }
    // The other branches are forgotten; if one later answers 2xx, its tag differs from the
    // confirmed one and it goes to recusar_2xx.
    precoces_.clear();
    terminado_ = false;
    s.envios.push_back({confirmado_->ack(cseq_)});
    s.eventos.push_back({Fase::confirmed, {}});
    return s;
}

void ConviteCliente::recusar_2xx(const Mensagem& resposta, const std::string& tag, Saida& s) {
    // §13.2.2.4: todo 2xx recebe ACK; o que não vira o nosso diálogo (outro ramo, um INVITE já
    // encerrado, um 2xx sem o que um diálogo precisa) termina com BYE, uma vez por ramo. Sem tag
    // no To o par não tem como reconhecer um BYE: só o ACK, para parar as repetições.
    auto d = Dialogo::montar_uac(invite_, resposta);
    // ack leaves the counter alone, so for an INVITE with CSeq 5 the ACK carries 5 and the BYE 6.
    s.envios.push_back({d.ack(cseq_)});
    // insert reports whether the tag is new; a repeated 2xx from the same branch gets just the
    // ACK.
    if (tag.empty() || !recusados_.insert(tag).second) return;
    s.envios.push_back({d.requisicao("BYE")});
}

ConviteCliente::Saida ConviteCliente::ao_terminar(std::string motivo) {
    Saida s;
    // Once confirmed, the end of the dialog is not reported from here, and a second ending
    // publishes nothing.
    if (confirmado_ || terminado_) return s;
    terminado_ = true;
    precoces_.clear();
    s.eventos.push_back({Fase::terminated, std::move(motivo)});
    return s;
}

Mensagem ConviteCliente::cancel() const {
    auto c = Mensagem::nova_requisicao("CANCEL", invite_.uri);
    // Only the topmost Via is copied, even when one header line lists several: "A, B" gives A.
    if (auto v = invite_.valor("Via")) c.adicionar("Via", std::string(dividir_lista(*v).front()));
    for (auto r : invite_.valores("Route")) c.adicionar("Route", std::string(r));
    c.adicionar("Max-Forwards", "70");
    c.adicionar("From", valor_ou_vazio(invite_, "From"));
    c.adicionar("To", valor_ou_vazio(invite_, "To"));
    c.adicionar("Call-ID", valor_ou_vazio(invite_, "Call-ID"));
    c.adicionar("CSeq", std::to_string(cseq_) + " CANCEL");
    return c;
}

}  // namespace brivo::sip::dialogo

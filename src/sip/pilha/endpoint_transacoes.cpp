#include "sip/pilha/endpoint_interno.hpp"

#include "diagnostico/log.hpp"
#include "sip/pilha/cseq.hpp"
#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/serializador.hpp"
#include "sip/pilha/via.hpp"

#include <asio/dispatch.hpp>

namespace brivo::sip::pilha {

std::optional<Chave> chave_cliente(const Mensagem& resposta) {
    auto via = via_do_topo(resposta);
    auto cs = cseq(resposta);
    if (!via.ok() || !cs.ok() || !via->branch()) return std::nullopt;
    return Chave{std::string(*via->branch()), cs->metodo, {}};
}

std::optional<Chave> chave_servidor(const Mensagem& req, std::string_view metodo) {
    auto via = via_do_topo(req);
    if (!via.ok()) return std::nullopt;
    std::string branch(via->branch().value_or(""));
    if (branch.empty()) {
        // Sem branch (RFC 2543): o Call-ID e o CSeq fazem as vezes dele.
        auto cid = call_id(req);
        auto cs = cseq(req);
        if (!cid.ok() || !cs.ok()) return std::nullopt;
        branch = std::string(*cid) + "/" + std::to_string(cs->numero);
    }
    return Chave{branch, std::string(metodo),
                 escrever_hostport(via->host, via->tipo_host, via->porta)};
}

namespace {

ErroSip erro_de_transacao(ErroTransacao e, const std::string& metodo, const std::string& branch) {
    return {TipoErroSip::transacao, e == ErroTransacao::timeout ? "Timeout" : "Transport failure",
            metodo + " " + branch};
}

void armar(Interno& in, Timers& ts, Timer t, Milis d, std::function<void()> ao_disparar) {
    auto& slot = ts.ativos[t];
    // O timer vive no executor de baixo do strand, e só o disparo entra nele: a conclusão de um
    // timer desarmado (operation_aborted, a cada resposta que encerra uma transação) não ocupa
    // o strand, que fica livre para o pedido que a resposta provoca sair na hora.
    if (!slot) slot = std::make_unique<asio::steady_timer>(in.strand.get_inner_executor());
    slot->expires_after(d);
    // O timer é cancelado e trocado de prazo no mesmo strand: um disparo abortado nunca chama.
    slot->async_wait([strand = in.strand, f = std::move(ao_disparar)](std::error_code ec) mutable {
        if (!ec) asio::dispatch(strand, std::move(f));
    });
}

void desarmar(Timers& ts, Timer t) {
    auto it = ts.ativos.find(t);
    if (it != ts.ativos.end() && it->second) it->second->cancel();
}

/// Arma um timer de uma transação da tabela `entradas` (clientes ou servidores). No disparo,
/// se o endpoint e a transação ainda existem, a máquina decide e `executar` faz o que ela pediu.
template <class Entradas>
void armar_da_entrada(Endpoint& ep, Interno& in, Timers& ts, const Chave& chave, const Armar& a,
                      Entradas Interno::*entradas,
                      void (*executar)(Endpoint&, Interno&, const Chave&, Acoes)) {
    auto fraco = ep.weak_from_this();
    armar(in, ts, a.timer, a.duracao, [fraco, chave, t = a.timer, entradas, executar] {
        auto ep = fraco.lock();
        if (!ep) return;
        auto& in = *ep->interno();
        auto it = (in.*entradas).find(chave);
        if (it == (in.*entradas).end()) return;
        auto acoes = std::visit([&](auto& m) { return m.ao_expirar(t); }, it->second.maquina);
        executar(*ep, in, chave, std::move(acoes));
    });
}

Mensagem montar_ack(const Mensagem& invite, const Mensagem& resposta, const std::string& ua) {
    // RFC 3261 §17.1.1.3: o ACK de resposta não-2xx leva o branch do próprio INVITE, o To da
    // resposta (com a tag) e as Routes do INVITE.
    auto ack = Mensagem::nova_requisicao("ACK", invite.uri);
    if (auto v = invite.valor("Via")) ack.adicionar("Via", std::string(dividir_lista(*v).front()));
    for (auto r : invite.valores("Route")) ack.adicionar("Route", std::string(r));
    ack.adicionar("Max-Forwards", "70");
    if (auto f = invite.valor("From")) ack.adicionar("From", std::string(*f));
    if (auto t = resposta.valor("To")) ack.adicionar("To", std::string(*t));
    if (auto c = invite.valor("Call-ID")) ack.adicionar("Call-ID", std::string(*c));
    if (auto cs = cseq(invite); cs.ok()) ack.adicionar("CSeq", std::to_string(cs->numero) + " ACK");
    ack.adicionar("User-Agent", ua);
    return ack;
}

void entregar_cliente(Endpoint::Interno& in, EntradaCliente& e, const Mensagem& m) {
    auto& st = *e.estado;
    if (m.status >= 200) {
        bool primeira = !st.final_entregue.exchange(true);
        if (st.invite && m.status < 300 && (!primeira || st.abandonada.load())) {
            if (!st.abandonada.load() && st.respostas.tentar_enviar(m)) return;
            if (in.receptor_2xx) in.receptor_2xx(m);
            return;
        }
    }
    st.respostas.tentar_enviar(m);
}

}  // namespace

void enviar_bruto(Endpoint& ep, Interno& in, const Mensagem& m, std::string bruto,
                  const EnderecoTransporte& destino) {
    if (ep.opcoes().inspetor) ep.opcoes().inspetor->enviada(m, bruto, destino);
    in.transporte->enviar(std::move(bruto), destino);
}

void cancelar_todos(Timers& ts) {
    for (auto& [_, t] : ts.ativos)
        if (t) t->cancel();
}

/// A repetição de um 2xx nosso e o ACK que a para: Call-ID, CSeq e a tag do To (a nossa). A tag
/// separa dois INVITEs do par com o mesmo Call-ID e CSeq que viraram diálogos distintos.
std::optional<std::string> chave_repeticao(const Mensagem& m) {
    auto cid = call_id(m);
    auto cs = cseq(m);
    auto para = to(m);
    if (!cid.ok() || !cs.ok() || !para.ok()) return std::nullopt;
    return std::string(*cid) + "/" + std::to_string(cs->numero) + "/" + std::string(para->tag().value_or(""));
}

// ---- ações do cliente ----

void executar_cliente(Endpoint& ep, Endpoint::Interno& in, const Chave& chave, Acoes acoes) {
    nucleo::conferir_strand(in.strand, "endpoint: executar_cliente");
    for (auto& acao : acoes) {
        auto it = in.clientes.find(chave);
        if (it == in.clientes.end()) return;
        auto& e = it->second;
        std::visit(
            [&](auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, Transmitir>) {
                    enviar_bruto(ep, in, e.estado->requisicao, e.estado->bruto, ep.central());
                } else if constexpr (std::is_same_v<A, EnviarAck>) {
                    auto ack = montar_ack(e.estado->requisicao, e.ultima_resposta,
                                          ep.opcoes().user_agent);
                    enviar_bruto(ep, in, ack, serializar(ack), ep.central());
                } else if constexpr (std::is_same_v<A, Armar>) {
                    armar_da_entrada(ep, in, e.timers, chave, a, &Interno::clientes, &executar_cliente);
                } else if constexpr (std::is_same_v<A, Desarmar>) {
                    desarmar(e.timers, a.timer);
                } else if constexpr (std::is_same_v<A, EntregarAoTu>) {
                    entregar_cliente(in, e, e.ultima_resposta);
                } else if constexpr (std::is_same_v<A, Falhar>) {
                    {
                        std::lock_guard t(e.estado->m);
                        e.estado->erro = erro_de_transacao(a.erro, e.estado->requisicao.metodo,
                                                           e.estado->branch);
                    }
                    e.estado->respostas.fechar();
                } else if constexpr (std::is_same_v<A, Encerrar>) {
                    cancelar_todos(e.timers);
                    e.estado->respostas.fechar();
                    in.clientes.erase(it);
                }
            },
            acao);
    }
}

// ---- servidor ----

/// Para onde vai uma resposta (RFC 3261 §18.2.2, RFC 3581 §4): por conexão, pela própria; em
/// UDP, ao IP de origem e à porta de origem quando o Via pediu rport, senão à do sent-by.
EnderecoTransporte destino_da_resposta(const Endpoint& ep, const EstadoServidor& st) {
    auto d = st.origem;
    if (ep.local().protocolo != Protocolo::udp) return d;
    auto via = via_do_topo(st.requisicao);
    if (via.ok() && !via->tem_rport()) d.porta = via->porta.value_or(5060);
    return d;
}

Mensagem montar_resposta_para(const Mensagem& req, const std::string& tag, std::uint16_t status,
                              std::string razao) {
    auto r = Mensagem::nova_resposta(status, std::move(razao));
    for (auto v : req.valores("Via")) r.adicionar("Via", std::string(v));
    if (auto f = req.valor("From")) r.adicionar("From", std::string(*f));
    if (auto t = req.valor("To")) {
        std::string to(*t);
        auto e = analisar_endereco(*t);
        // §8.2.6.2: a tag do To sai em toda resposta, exceto no 100 Trying.
        if (status > 100 && e.ok() && !e->tag() && !tag.empty()) to += ";tag=" + tag;
        r.adicionar("To", to);
    }
    if (auto c = req.valor("Call-ID")) r.adicionar("Call-ID", std::string(*c));
    if (auto c = req.valor("CSeq")) r.adicionar("CSeq", std::string(*c));
    return r;
}

void completar_resposta(const Endpoint& ep, Mensagem& r, std::string_view metodo) {
    if (!r.buscar("User-Agent") && !r.buscar("Server"))
        r.adicionar("User-Agent", ep.opcoes().user_agent);
    bool anuncia = (r.status >= 200 && r.status < 300 && (metodo == "INVITE" || metodo == "OPTIONS")) ||
                   r.status == 405;
    if (anuncia && !r.buscar("Allow") && !ep.opcoes().allow.empty()) {
        std::string allow;
        for (auto& m : ep.opcoes().allow) allow += (allow.empty() ? "" : ", ") + m;
        r.adicionar("Allow", allow);
    }
}

void repetir_resposta_servidor(Endpoint& ep, Interno& in, const Chave& chave) {
    nucleo::conferir_strand(in.strand, "endpoint: repetir_resposta_servidor");
    auto it = in.servidores.find(chave);
    if (it == in.servidores.end() || it->second.ultima_resposta.empty()) return;
    auto& e = it->second;
    enviar_bruto(ep, in, e.resposta, e.ultima_resposta, destino_da_resposta(ep, *e.estado));
}

void responder_servidor(Endpoint& ep, Interno& in, const Chave& chave, Mensagem resposta, bool repetir_2xx) {
    nucleo::conferir_strand(in.strand, "endpoint: responder_servidor");
    auto it = in.servidores.find(chave);
    if (it == in.servidores.end()) return;
    auto& e = it->second;
    completar_resposta(ep, resposta, e.estado->requisicao.metodo);
    auto bruto = serializar(resposta);
    auto destino = destino_da_resposta(ep, *e.estado);
    auto status = resposta.status;
    auto acoes = std::visit([&](auto& m) { return m.ao_responder(status); }, e.maquina);
    if (acoes.empty()) return;  // a transação já respondeu em definitivo
    e.ultima_resposta = bruto;
    e.ultimo_status = status;
    e.resposta = resposta;
    // O primeiro Transmitir é o envio desta resposta; o resto a máquina segue normalmente.
    bool primeira = true;
    Acoes resto;
    for (auto& a : acoes) {
        if (primeira && std::holds_alternative<Transmitir>(a)) {
            enviar_bruto(ep, in, resposta, bruto, destino);
            primeira = false;
        } else {
            resto.push_back(a);
        }
    }
    // §13.3.1.4: o 2xx se repete até o ACK em qualquer transporte (os saltos seguintes podem ser
    // UDP), e a falta do ACK vale em TCP e TLS também.
    if (repetir_2xx && e.estado->requisicao.metodo == "INVITE" && status >= 200 && status < 300) {
        if (auto chave = chave_repeticao(resposta)) {
            auto k = std::move(*chave);
            auto& rep = in.repeticoes[k];
            rep.mensagem = resposta;
            rep.bruto = bruto;
            rep.destino = destino;
            rep.intervalo = ep.opcoes().timers.t1;
            rep.timer = std::make_unique<asio::steady_timer>(in.strand);
            auto fraco = ep.weak_from_this();
            // A função se guarda fraca: só a espera armada a mantém viva, e ela morre com o
            // fim da repetição (sem ciclo que a prenda para sempre).
            auto agendar = std::make_shared<std::function<void()>>();
            std::weak_ptr<std::function<void()>> proprio = agendar;
            *agendar = [fraco, k, proprio] {
                auto agendar = proprio.lock();
                if (!agendar) return;
                auto ep = fraco.lock();
                if (!ep) return;
                auto& in = *ep->interno();
                auto it = in.repeticoes.find(k);
                if (it == in.repeticoes.end()) return;
                auto& r = it->second;
                r.timer->expires_after(r.intervalo);
                r.timer->async_wait([fraco, k, agendar](std::error_code ec) {
                    if (ec) return;
                    auto ep = fraco.lock();
                    if (!ep) return;
                    auto& in = *ep->interno();
                    auto it = in.repeticoes.find(k);
                    if (it == in.repeticoes.end()) return;
                    auto& r = it->second;
                    r.decorrido += r.intervalo;
                    if (r.decorrido >= 64 * ep->opcoes().timers.t1) {
                        LOG_WARN(alvo_log, "[sip] o ACK do 2xx ({}) não chegou", k);
                        in.repeticoes.erase(it);
                        return;
                    }
                    enviar_bruto(*ep, in, r.mensagem, r.bruto, r.destino);
                    r.intervalo = std::min(2 * r.intervalo, ep->opcoes().timers.t2);
                    (*agendar)();
                });
            };
            (*agendar)();
        }
    }
    executar_servidor(ep, in, chave, std::move(resto));
    if (status >= 200) largar_corpo_sem_dono(in, chave);
}

void executar_servidor(Endpoint& ep, Interno& in, const Chave& chave, Acoes acoes) {
    nucleo::conferir_strand(in.strand, "endpoint: executar_servidor");
    for (auto& acao : acoes) {
        auto it = in.servidores.find(chave);
        if (it == in.servidores.end()) return;
        auto& e = it->second;
        std::visit(
            [&](auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, Transmitir>) {
                    if (!e.ultima_resposta.empty())
                        enviar_bruto(ep, in, e.resposta, e.ultima_resposta,
                                     destino_da_resposta(ep, *e.estado));
                } else if constexpr (std::is_same_v<A, EnviarTrying>) {
                    auto r = montar_resposta_para(e.estado->requisicao, e.estado->tag, 100, {});
                    completar_resposta(ep, r, "INVITE");
                    e.ultima_resposta = serializar(r);
                    e.ultimo_status = 100;
                    e.resposta = r;
                    enviar_bruto(ep, in, r, e.ultima_resposta, destino_da_resposta(ep, *e.estado));
                } else if constexpr (std::is_same_v<A, ResponderSozinho>) {
                    LOG_WARN(alvo_log, "[sip] {} sem resposta do agente; respondendo {}",
                             e.estado->requisicao.metodo, a.status);
                    auto r = montar_resposta_para(e.estado->requisicao, e.estado->tag, a.status, {});
                    responder_servidor(ep, in, chave, std::move(r));
                } else if constexpr (std::is_same_v<A, Armar>) {
                    armar_da_entrada(ep, in, e.timers, chave, a, &Interno::servidores, &executar_servidor);
                } else if constexpr (std::is_same_v<A, Desarmar>) {
                    desarmar(e.timers, a.timer);
                } else if constexpr (std::is_same_v<A, Falhar>) {
                    LOG_DEBUG(alvo_log, "[sip] transação servidor {} falhou", e.estado->requisicao.metodo);
                } else if constexpr (std::is_same_v<A, Encerrar>) {
                    cancelar_todos(e.timers);
                    in.servidores.erase(it);
                } else {
                    // EntregarAoTu (ACK em Accepted) e EnviarAck não se aplicam aqui: o ACK de um
                    // 2xx é absorvido pela repetição do 2xx.
                }
            },
            acao);
    }
}

/// Com a resposta final dada e nenhuma ponta do TU viva, o corpo da requisição não serve a mais
/// ninguém (as repetições casam pela chave, as respostas usam só os cabeçalhos): ele não fica na
/// tabela até o fim da transação (até 64·T1).
void largar_corpo_sem_dono(Interno& in, const Chave& chave) {
    nucleo::conferir_strand(in.strand, "endpoint: largar_corpo_sem_dono");
    auto it = in.servidores.find(chave);
    if (it == in.servidores.end()) return;
    auto& e = it->second;
    if (e.ultimo_status >= 200 && e.estado.use_count() == 1) std::string().swap(e.estado->requisicao.corpo);
}

void acordar_leitores(Interno& in, unsigned bits) {
    nucleo::conferir_strand(in.strand, "endpoint: acordar_leitores");
    // Os que leem alguma das filas acordam (e conferem de novo no strand); os que desistiram da
    // espera saem da lista.
    std::erase_if(in.leitores, [bits](Interno::Leitor& l) {
        if (l.acordar.fechado()) return true;
        if (!(l.filas & bits)) return false;
        l.acordar.enviar(true);
        return true;
    });
}

// ---- fim ----

void encerrar_endpoint(Interno& in, ErroSip motivo) {
    nucleo::conferir_strand(in.strand, "endpoint: encerrar_endpoint");
    if (in.encerrado) return;
    in.encerrado = true;
    in.motivo_fim = motivo;
    for (auto& [_, e] : in.clientes) {
        cancelar_todos(e.timers);
        {
            std::lock_guard t(e.estado->m);
            if (!e.estado->final_entregue) e.estado->erro = motivo;
        }
        e.estado->respostas.fechar();
    }
    in.clientes.clear();
    for (auto& [_, e] : in.servidores) cancelar_todos(e.timers);
    in.servidores.clear();
    for (auto& [_, r] : in.repeticoes)
        if (r.timer) r.timer->cancel();
    in.repeticoes.clear();
    in.filas_fechadas = true;
    for (auto& f : in.filas) f.clear();
    acordar_leitores(in, static_cast<unsigned>(Endpoint::Filas::todas));
    in.transporte->fechar();
    in.fim.tentar_enviar(std::move(motivo));
}

}  // namespace brivo::sip::pilha

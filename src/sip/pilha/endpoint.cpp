#include "sip/pilha/endpoint.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/aleatorio.hpp"
#include "nucleo/canal.hpp"
#include "sip/pilha/analisador.hpp"
#include "sip/pilha/cseq.hpp"
#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/serializador.hpp"
#include "sip/pilha/via.hpp"

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>

namespace brivo::sip::pilha {

namespace {

constexpr std::string_view kAlvo = "pilha_sip";

/// Chave de transação: branch, método (ACK casa com INVITE) e, no servidor, o sent-by
/// (RFC 3261 §17.1.3 e §17.2.3).
struct Chave {
    std::string branch;
    std::string metodo;
    std::string sent_by;
    auto operator<=>(const Chave&) const = default;
};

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

ErroSip erro_de_transacao(ErroTransacao e, const std::string& metodo, const std::string& branch) {
    return {TipoErroSip::transacao, e == ErroTransacao::timeout ? "Timeout" : "Transport failure",
            metodo + " " + branch};
}

}  // namespace

std::optional<EnderecoPublico> endereco_publico_da_resposta(const Mensagem& resposta) {
    auto via = via_do_topo(resposta);
    if (!via.ok()) return std::nullopt;
    auto rec = via->received();
    if (!rec || rec->empty()) {
        if (!via->rport()) return std::nullopt;
        return EnderecoPublico{via->host, via->rport()};
    }
    return EnderecoPublico{std::string(*rec), via->rport()};
}

// ---------------------------------------------------------------------------------------------

/// Vagas das respostas de uma transação cliente à espera de quem a lê.
constexpr std::size_t kVagasRespostas = 32;

struct EstadoCliente {
    // As respostas vão por um canal do núcleo: uma espera cancelada (o prazo de quem chama) não
    // tira nada da fila, e a resposta fica para a próxima espera. Fechado quando a transação
    // acaba ou falha; o erro, se houve, fica em `erro`.
    EstadoCliente() : EstadoCliente(nucleo::canal_limitado<Mensagem>(kVagasRespostas)) {}
    std::weak_ptr<Endpoint> endpoint;
    Mensagem requisicao;
    std::string bruto;
    std::string branch;
    bool invite = false;
    nucleo::EmissorLimitado<Mensagem> respostas;
    nucleo::ReceptorFila<Mensagem> leitor;
    std::atomic<bool> abandonada{false};
    std::atomic<bool> final_entregue{false};
    std::mutex m;
    std::optional<ErroSip> erro;  // sob m

private:
    explicit EstadoCliente(std::pair<nucleo::EmissorLimitado<Mensagem>, nucleo::ReceptorFila<Mensagem>> c)
        : respostas(std::move(c.first)), leitor(std::move(c.second)) {}
};

struct EstadoServidor {
    std::weak_ptr<Endpoint> endpoint;
    Mensagem requisicao;
    EnderecoTransporte origem;
    std::string tag;
    std::string mescla;  // chave_mescla da requisição (vazia com tag no To)
    std::atomic<bool> cancelada{false};
};

struct Timers {
    std::map<Timer, std::unique_ptr<asio::steady_timer>> ativos;
};

struct EntradaCliente {
    std::variant<ClienteInvite, ClienteNaoInvite> maquina;
    std::shared_ptr<EstadoCliente> estado;
    Mensagem ultima_resposta;
    Timers timers;
};

struct EntradaServidor {
    std::variant<ServidorInvite, ServidorNaoInvite> maquina;
    std::shared_ptr<EstadoServidor> estado;
    std::string ultima_resposta;  // bruta, para repetir
    std::uint16_t ultimo_status = 0;
    Mensagem resposta;  // a mesma, para o inspetor ver cada repetição
    Timers timers;
};

/// Um 2xx nosso a um INVITE, repetido até o ACK chegar (RFC 3261 §13.3.1.4; só em UDP).
struct Repeticao2xx {
    Mensagem mensagem;
    std::string bruto;
    EnderecoTransporte destino;
    Milis intervalo;
    Milis decorrido{0};
    std::unique_ptr<asio::steady_timer> timer;
};

/// Vagas de cada fila de requisições novas.
constexpr std::size_t kVagasPorFila = 256;

struct Endpoint::Interno {
    asio::strand<asio::any_io_executor> strand;
    std::shared_ptr<Transporte> transporte;
    std::map<Chave, EntradaCliente> clientes;
    std::map<Chave, EntradaServidor> servidores;
    std::map<std::string, Repeticao2xx> repeticoes;  // chave_repeticao
    // Requisições novas à espera do agente, uma fila por tipo: as de dentro de um diálogo passam
    // à frente das de fora e dos INVITEs novos (um BYE nunca espera atrás de uma enxurrada de
    // INVITEs, e uma fila cheia só recusa o seu tipo).
    std::mutex m_filas;
    std::array<std::deque<std::shared_ptr<TransacaoServidor>>, 3> filas;  // sob m_filas
    bool filas_fechadas = false;                                          // sob m_filas
    // Canais do núcleo: uma espera cancelada não consome o toque nem o fim.
    nucleo::EmissorLimitado<bool> campainha;
    nucleo::ReceptorFila<bool> tocou;
    nucleo::EmissorLimitado<ErroSip> fim;
    nucleo::ReceptorFila<ErroSip> fim_leitor;
    std::function<void(Mensagem)> receptor_2xx;
    Endpoint::GanchosDialogo ganchos;
    bool iniciado = false;
    bool encerrado = false;
    std::optional<ErroSip> motivo_fim;
    mutable std::mutex m_publico;
    std::optional<EnderecoPublico> publico;

    Interno(asio::any_io_executor ex, std::shared_ptr<Transporte> t)
        : Interno(ex, std::move(t), nucleo::canal_limitado<bool>(1), nucleo::canal_limitado<ErroSip>(1)) {}

private:
    Interno(asio::any_io_executor ex, std::shared_ptr<Transporte> t,
            std::pair<nucleo::EmissorLimitado<bool>, nucleo::ReceptorFila<bool>> c,
            std::pair<nucleo::EmissorLimitado<ErroSip>, nucleo::ReceptorFila<ErroSip>> f)
        : strand(asio::make_strand(ex)),
          transporte(std::move(t)),
          campainha(std::move(c.first)),
          tocou(std::move(c.second)),
          fim(std::move(f.first)),
          fim_leitor(std::move(f.second)) {}
};

namespace {

using Interno = Endpoint::Interno;

void enviar_bruto(Endpoint& ep, Interno& in, const Mensagem& m, std::string bruto,
                  const EnderecoTransporte& destino) {
    if (ep.opcoes().inspetor) ep.opcoes().inspetor->enviada(m, bruto, destino);
    in.transporte->enviar(std::move(bruto), destino);
}

void armar(Interno& in, Timers& ts, Timer t, Milis d, std::function<void()> ao_disparar) {
    auto& slot = ts.ativos[t];
    if (!slot) slot = std::make_unique<asio::steady_timer>(in.strand);
    slot->expires_after(d);
    // O timer é cancelado e trocado de prazo no mesmo strand: um disparo abortado nunca chama.
    slot->async_wait([f = std::move(ao_disparar)](std::error_code ec) {
        if (!ec) f();
    });
}

void desarmar(Timers& ts, Timer t) {
    auto it = ts.ativos.find(t);
    if (it != ts.ativos.end() && it->second) it->second->cancel();
}

void cancelar_todos(Timers& ts) {
    for (auto& [_, t] : ts.ativos)
        if (t) t->cancel();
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


/// A repetição de um 2xx nosso e o ACK que a para: Call-ID, CSeq e a tag do To (a nossa). A tag
/// separa dois INVITEs do par com o mesmo Call-ID e CSeq que viraram diálogos distintos.
std::optional<std::string> chave_repeticao(const Mensagem& m) {
    auto cid = call_id(m);
    auto cs = cseq(m);
    auto para = to(m);
    if (!cid.ok() || !cs.ok() || !para.ok()) return std::nullopt;
    return std::string(*cid) + "/" + std::to_string(cs->numero) + "/" + std::string(para->tag().value_or(""));
}

}  // namespace

// ---- ações do cliente ----

namespace {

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

void executar_cliente(Endpoint& ep, Endpoint::Interno& in, const Chave& chave, Acoes acoes) {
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

}  // namespace

// ---- servidor ----

namespace {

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

void executar_servidor(Endpoint& ep, Interno& in, const Chave& chave, Acoes acoes);

void responder_servidor(Endpoint& ep, Interno& in, const Chave& chave, Mensagem resposta) {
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
    if (e.estado->requisicao.metodo == "INVITE" && status >= 200 && status < 300) {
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
                        LOG_WARN(kAlvo, "[sip] o ACK do 2xx ({}) não chegou", k);
                        auto resposta = std::move(r.mensagem);
                        in.repeticoes.erase(it);
                        if (in.ganchos.sem_ack) in.ganchos.sem_ack(resposta);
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
}

void executar_servidor(Endpoint& ep, Interno& in, const Chave& chave, Acoes acoes) {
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
                    LOG_WARN(kAlvo, "[sip] {} sem resposta do agente; respondendo {}",
                             e.estado->requisicao.metodo, a.status);
                    auto r = montar_resposta_para(e.estado->requisicao, e.estado->tag, a.status, {});
                    responder_servidor(ep, in, chave, std::move(r));
                } else if constexpr (std::is_same_v<A, Armar>) {
                    armar_da_entrada(ep, in, e.timers, chave, a, &Interno::servidores, &executar_servidor);
                } else if constexpr (std::is_same_v<A, Desarmar>) {
                    desarmar(e.timers, a.timer);
                } else if constexpr (std::is_same_v<A, Falhar>) {
                    LOG_DEBUG(kAlvo, "[sip] transação servidor {} falhou", e.estado->requisicao.metodo);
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

}  // namespace

// ---- chegada de mensagens ----

namespace {

/// O sent-by do Via é o nosso endereço local?
bool via_nossa(const Endpoint& ep, const Via& via) {
    std::error_code ec;
    auto ip = asio::ip::make_address(via.host, ec);
    return !ec && ip == ep.local().ip && via.porta.value_or(5060) == ep.local().porta;
}

void receber_resposta(Endpoint& ep, Interno& in, Mensagem m) {
    // §8.1.3.3 e §18.1.2: uma resposta com mais de um Via, ou cujo Via do topo não é o nosso,
    // não é para nós.
    auto via = via_do_topo(m);
    if (m.itens("Via").size() != 1 || !via.ok() || !via_nossa(ep, *via)) {
        LOG_DEBUG(kAlvo, "[sip] resposta {} descartada: Via que não é nosso", m.status);
        return;
    }
    auto chave = chave_cliente(m);
    auto it = chave ? in.clientes.find(*chave) : in.clientes.end();
    if (it != in.clientes.end()) {
        // Só uma resposta a uma transação nossa ensina o endereço público: um datagrama
        // qualquer nunca muda o endereço anunciado no SDP.
        if (auto pub = endereco_publico_da_resposta(m)) {
            std::lock_guard t(in.m_publico);
            in.publico = pub;
        }
    }
    if (it == in.clientes.end()) {
        // §17.1.1.2: um 2xx de INVITE sem transação (repetido depois de Accepted, ou de outro
        // ramo) é do TU; o resto é descartado.
        auto cs = cseq(m);
        if (cs.ok() && cs->metodo == "INVITE" && m.status >= 200 && m.status < 300 && in.receptor_2xx)
            in.receptor_2xx(std::move(m));
        return;
    }
    auto status = m.status;
    it->second.ultima_resposta = std::move(m);
    auto acoes = std::visit(
        [&](auto& maq) { return maq.ao_receber_resposta(status); }, it->second.maquina);
    executar_cliente(ep, in, *chave, std::move(acoes));
}

void responder_sem_estado(Endpoint& ep, Interno& in, const Mensagem& req,
                          const EnderecoTransporte& origem, std::uint16_t status, std::string razao = {},
                          std::string tag = {}) {
    EstadoServidor st;
    st.requisicao = req;
    st.origem = origem;
    if (tag.empty()) {
        auto sorteio = ep.nova_tag();
        if (!sorteio) return;  // sem fonte aleatória, sem resposta: o pedido será repetido
        tag = std::move(*sorteio);
    }
    st.tag = std::move(tag);
    auto r = montar_resposta_para(req, st.tag, status, std::move(razao));
    completar_resposta(ep, r, req.metodo);
    enviar_bruto(ep, in, r, serializar(r), destino_da_resposta(ep, st));
}

void receber_cancel(Endpoint& ep, Interno& in, const Mensagem& cancel, const EnderecoTransporte& origem) {
    // §9.2: o CANCEL casa com a transação INVITE do mesmo branch e sent-by.
    auto chave_invite = chave_servidor(cancel, "INVITE");
    auto it = chave_invite ? in.servidores.find(*chave_invite) : in.servidores.end();
    if (it == in.servidores.end()) {
        responder_sem_estado(ep, in, cancel, origem, 481);
        return;
    }
    auto estado = std::visit([](auto& m) { return m.estado(); }, it->second.maquina);
    // §9.2: o 200 do CANCEL leva a mesma tag do To que as respostas ao INVITE.
    auto tag = it->second.estado->tag;
    responder_sem_estado(ep, in, cancel, origem, 200, {}, tag);
    if (estado == EstadoTransacao::proceeding) {
        it->second.estado->cancelada = true;
        auto r = montar_resposta_para(it->second.estado->requisicao, tag, 487, {});
        auto copia = r;
        responder_servidor(ep, in, *chave_invite, std::move(r));
        if (in.ganchos.cancelado) in.ganchos.cancelado(copia);
    }
}

/// RFC 3261 §18.2.1 e RFC 3581 §4: o Via do topo ganha received quando a origem difere do
/// sent-by, e rport com a porta de origem quando o pediu.
void marcar_origem(Mensagem& m, const EnderecoTransporte& origem) {
    auto via = via_do_topo(m);
    if (!via.ok()) return;
    std::error_code ec;
    auto ip = asio::ip::make_address(via->host, ec);
    bool mudou = false;
    if (ec || ip != origem.ip) {
        definir_parametro(via->parametros, "received", origem.ip.to_string());
        mudou = true;
    }
    if (via->tem_rport()) {
        definir_parametro(via->parametros, "rport", std::to_string(origem.porta));
        mudou = true;
    }
    if (!mudou) return;
    for (auto& c : m.cabecalhos) {
        if (!mesmo_cabecalho(c.nome, "Via")) continue;
        auto itens = dividir_lista(c.valor);
        std::string novo = escrever(*via);
        for (std::size_t i = 1; i < itens.size(); ++i) novo += ", " + std::string(itens[i]);
        c.valor = std::move(novo);
        return;
    }
}

/// §8.2.2.2: um pedido sem tag no To com o mesmo Call-ID, tag do From e CSeq de uma transação
/// em curso, mas que não casa com ela, é a mesma requisição chegando por outro caminho.
std::string chave_mescla(const Mensagem& req) {
    auto para = to(req);
    auto de = from(req);
    auto cid = call_id(req);
    auto cs = cseq(req);
    if (!para.ok() || (para->tag() && !para->tag()->empty())) return {};
    if (!de.ok() || !de->tag() || de->tag()->empty() || !cid.ok() || !cs.ok()) return {};
    return fmt::format("{}\n{}\n{} {}", *cid, *de->tag(), cs->numero, cs->metodo);
}

bool mesclada(const Interno& in, const std::string& mescla) {
    if (mescla.empty()) return false;
    for (auto& [_, e] : in.servidores)
        if (e.estado->mescla == mescla) return true;
    return false;
}

/// Transações servidor de uma origem.
std::size_t transacoes_de(const Interno& in, const EnderecoTransporte& origem) {
    std::size_t n = 0;
    for (auto& [_, e] : in.servidores) n += e.estado->origem == origem;
    return n;
}

/// Põe a requisição nova na fila do seu tipo; false quando ela está cheia.
bool enfileirar(Interno& in, std::shared_ptr<TransacaoServidor> t) {
    const auto& req = t->requisicao();
    auto para = to(req);
    std::size_t tipo = para.ok() && para->tag() && !para->tag()->empty() ? 0 : req.metodo == "INVITE" ? 2 : 1;
    {
        std::lock_guard trava(in.m_filas);
        if (in.filas_fechadas || in.filas[tipo].size() >= kVagasPorFila) return false;
        in.filas[tipo].push_back(std::move(t));
    }
    in.campainha.tentar_enviar(true);
    return true;
}

void receber_requisicao(Endpoint& ep, Interno& in, Mensagem m, const EnderecoTransporte& origem) {
    // Em UDP só a central fala conosco (em qualquer porta): o resto cai antes de criar estado.
    if (origem.protocolo == Protocolo::udp && origem.ip != ep.central().ip) {
        LOG_DEBUG(kAlvo, "[sip] {} de {} descartado: não é a central", m.metodo, exibir(origem));
        return;
    }
    marcar_origem(m, origem);
    bool ack = m.metodo == "ACK";
    if (ack) {
        // O ACK de um 2xx nosso para a repetição do 2xx (§13.3.1.4). Ele é uma transação à parte
        // (§17.1.1.3), mas um par sem branch (RFC 2543) o manda com a chave do INVITE: por isso
        // a repetição para aqui, antes de procurar a transação.
        if (auto k = chave_repeticao(m); k && in.repeticoes.erase(*k) && in.ganchos.ack) in.ganchos.ack(m);
    }
    auto chave = chave_servidor(m, ack ? "INVITE" : m.metodo);
    if (!chave) return;
    if (auto it = in.servidores.find(*chave); it != in.servidores.end()) {
        auto acoes = std::visit(
            [&](auto& maq) {
                if constexpr (std::is_same_v<std::decay_t<decltype(maq)>, ServidorInvite>)
                    return maq.ao_receber_requisicao(ack);
                else
                    return maq.ao_receber_requisicao();
            },
            it->second.maquina);
        executar_servidor(ep, in, *chave, std::move(acoes));
        return;
    }
    if (ack) return;
    if (m.metodo == "CANCEL") {
        receber_cancel(ep, in, m, origem);
        return;
    }
    if (in.servidores.size() >= ep.opcoes().max_transacoes_servidor ||
        transacoes_de(in, origem) >= ep.opcoes().max_transacoes_por_origem) {
        LOG_WARN(kAlvo, "[sip] tabela de transações cheia; {} de {} recebe 503", m.metodo, exibir(origem));
        responder_sem_estado(ep, in, m, origem, 503);
        return;
    }
    auto st = std::make_shared<EstadoServidor>();
    st->endpoint = ep.weak_from_this();
    st->requisicao = std::move(m);
    st->origem = origem;
    auto tag = ep.nova_tag();
    if (!tag) {
        LOG_WARN(kAlvo, "[sip] {} de {} descartado: {}", st->requisicao.metodo, exibir(origem), tag.erro());
        return;
    }
    st->tag = std::move(*tag);
    st->mescla = chave_mescla(st->requisicao);
    bool repetida_por_outro_caminho = mesclada(in, st->mescla);
    bool confiavel = ep.local().protocolo != Protocolo::udp;
    EntradaServidor e{st->requisicao.metodo == "INVITE"
                          ? std::variant<ServidorInvite, ServidorNaoInvite>(
                                ServidorInvite(confiavel, ep.opcoes().timers))
                          : std::variant<ServidorInvite, ServidorNaoInvite>(
                                ServidorNaoInvite(confiavel, ep.opcoes().timers)),
                      st, {}, 0, {}, {}};
    auto [pos, _] = in.servidores.emplace(*chave, std::move(e));
    auto acoes = std::visit([](auto& maq) { return maq.iniciar(); }, pos->second.maquina);
    executar_servidor(ep, in, *chave, std::move(acoes));
    if (repetida_por_outro_caminho) {
        // A resposta vai pela transação nova, que absorve as repetições deste caminho.
        LOG_DEBUG(kAlvo, "[sip] {} de {} mesclado: 482", st->requisicao.metodo, exibir(origem));
        auto r = montar_resposta_para(st->requisicao, st->tag, 482, {});
        responder_servidor(ep, in, *chave, std::move(r));
        return;
    }
    if (!enfileirar(in, std::make_shared<TransacaoServidor>(st))) {
        auto r = montar_resposta_para(st->requisicao, st->tag, 503, {});
        responder_servidor(ep, in, *chave, std::move(r));
    }
}

void receber(Endpoint& ep, Interno& in, std::string bruto, const EnderecoTransporte& origem) {
    if (in.encerrado) return;
    auto r = analisar_mensagem(bruto);
    if (!r.ok()) {
        auto status = status_para_falha(r.erro());
        LOG_DEBUG(kAlvo, "[sip] mensagem de {} descartada: {}", exibir(origem), descrever(r.erro().tipo));
        if (status && r.erro().parcial)
            responder_sem_estado(ep, in, *r.erro().parcial, origem, status,
                                 std::string(descrever(r.erro().tipo)));
        return;
    }
    auto m = std::move(r).valor();
    if (ep.opcoes().inspetor) ep.opcoes().inspetor->recebida(m, bruto, origem);
    if (m.eh_resposta())
        receber_resposta(ep, in, std::move(m));
    else
        receber_requisicao(ep, in, std::move(m), origem);
}

void encerrar_endpoint(Interno& in, ErroSip motivo) {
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
    {
        std::lock_guard trava(in.m_filas);
        in.filas_fechadas = true;
        for (auto& f : in.filas) f.clear();
    }
    in.campainha.fechar();
    in.transporte->fechar();
    in.fim.tentar_enviar(std::move(motivo));
}

}  // namespace

// ---- pontas ----

TransacaoCliente::TransacaoCliente(std::shared_ptr<EstadoCliente> estado) : estado_(std::move(estado)) {}
TransacaoCliente::~TransacaoCliente() { estado_->abandonada = true; }

const Mensagem& TransacaoCliente::requisicao() const { return estado_->requisicao; }

asio::awaitable<nucleo::Resultado<Mensagem, ErroSip>> TransacaoCliente::proxima_resposta() {
    auto estado = estado_;
    std::optional<Mensagem> m;
    bool cancelada = false;
    try {
        m = co_await estado->leitor.receber();
    } catch (const std::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
        cancelada = true;
    }
    if (m) co_return std::move(*m);
    if (cancelada)
        co_return nucleo::falha(ErroSip{TipoErroSip::transacao, "espera cancelada",
                                        estado->requisicao.metodo + " " + estado->branch});
    std::lock_guard t(estado->m);
    if (estado->erro) co_return nucleo::falha(*estado->erro);
    co_return nucleo::falha(ErroSip{TipoErroSip::transacao, "Transaction finished",
                                    estado->requisicao.metodo + " " + estado->branch});
}

asio::awaitable<nucleo::Resultado<Mensagem, ErroSip>> TransacaoCliente::resposta_final() {
    for (;;) {
        auto r = co_await proxima_resposta();
        if (!r.ok() || r->status >= 200) co_return r;
    }
}

void TransacaoCliente::encerrar() {
    auto ep = estado_->endpoint.lock();
    if (!ep) return;
    asio::dispatch(ep->interno()->strand, [ep, st = estado_] {
        auto& in = *ep->interno();
        Chave chave{st->branch, st->requisicao.metodo, {}};
        auto it = in.clientes.find(chave);
        if (it == in.clientes.end() || it->second.estado != st) return;
        executar_cliente(*ep, in, chave, Acoes{Encerrar{}});
    });
}

TransacaoServidor::TransacaoServidor(std::shared_ptr<EstadoServidor> estado) : estado_(std::move(estado)) {}
const Mensagem& TransacaoServidor::requisicao() const { return estado_->requisicao; }
const EnderecoTransporte& TransacaoServidor::origem() const { return estado_->origem; }
bool TransacaoServidor::cancelada() const { return estado_->cancelada; }
const std::string& TransacaoServidor::tag() const { return estado_->tag; }

Mensagem TransacaoServidor::montar_resposta(std::uint16_t status, std::string razao) const {
    return montar_resposta_para(estado_->requisicao, estado_->tag, status, std::move(razao));
}

void TransacaoServidor::responder(Mensagem resposta) {
    auto ep = estado_->endpoint.lock();
    if (!ep) return;
    auto chave = chave_servidor(estado_->requisicao, estado_->requisicao.metodo);
    if (!chave) return;
    asio::dispatch(ep->interno()->strand, [ep, chave = *chave, r = std::move(resposta)]() mutable {
        responder_servidor(*ep, *ep->interno(), chave, std::move(r));
    });
}

// ---- endpoint ----

Endpoint::Endpoint(asio::any_io_executor ex, OpcoesEndpoint opcoes, std::shared_ptr<Transporte> t,
                   EnderecoTransporte central)
    : opcoes_(std::move(opcoes)),
      local_(t->local()),
      central_(central),
      interno_(std::make_unique<Interno>(ex, std::move(t))) {}

std::shared_ptr<Endpoint> Endpoint::criar(asio::any_io_executor ex, OpcoesEndpoint opcoes,
                                          std::shared_ptr<Transporte> transporte,
                                          EnderecoTransporte central,
                                          const nucleo::TokenCancelamento& token) {
    central.protocolo = transporte->protocolo();
    std::shared_ptr<Endpoint> ep(new Endpoint(ex, std::move(opcoes), std::move(transporte), central));
    ep->sessao_ = token;
    ep->registro_cancelamento_ = token.ao_cancelar([fraco = std::weak_ptr<Endpoint>(ep)] {
        if (auto e = fraco.lock()) e->fechar();
    });
    return ep;
}

Endpoint::~Endpoint() {
    // Sem corrotina pendurada: o transporte fecha e os timers morrem com a tabela.
    interno_->transporte->fechar();
}

asio::awaitable<ErroSip> Endpoint::executar() {
    auto self = shared_from_this();
    asio::dispatch(interno_->strand, [self] {
        auto& in = *self->interno_;
        if (in.iniciado || in.encerrado) return;
        in.iniciado = true;
        std::weak_ptr<Endpoint> fraco = self;
        in.transporte->iniciar(ReceptorTransporte{
            [fraco](std::string bruto, EnderecoTransporte origem) {
                auto ep = fraco.lock();
                if (!ep) return;
                asio::dispatch(ep->interno_->strand, [ep, b = std::move(bruto), origem]() mutable {
                    receber(*ep, *ep->interno_, std::move(b), origem);
                });
            },
            [fraco](ErroSip motivo) {
                auto ep = fraco.lock();
                if (!ep) return;
                // Cancelar a sessão fecha o transporte e o endpoint ao mesmo tempo; quem
                // espera o fim vê a causa (a sessão), não a ordem em que os dois fecharam.
                if (ep->sessao_.cancelado()) motivo = ErroSip{TipoErroSip::endpoint, "endpoint fechado", {}};
                asio::dispatch(ep->interno_->strand, [ep, m = std::move(motivo)]() mutable {
                    encerrar_endpoint(*ep->interno_, std::move(m));
                });
            }});
    });
    std::optional<ErroSip> motivo;
    try {
        motivo = co_await interno_->fim_leitor.receber();
    } catch (const std::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
    }
    // Sem motivo, só um cancelamento da espera (o canal nunca fecha).
    if (!motivo) co_return ErroSip{TipoErroSip::endpoint, "espera cancelada", {}};
    // Outros que esperarem depois também precisam do motivo.
    interno_->fim.tentar_enviar(*motivo);
    co_return *motivo;
}

void Endpoint::fechar() {
    auto self = shared_from_this();
    asio::dispatch(interno_->strand, [self] {
        encerrar_endpoint(*self->interno_, ErroSip{TipoErroSip::endpoint, "endpoint fechado", {}});
    });
}

UriSip Endpoint::contato(std::string_view usuario) const {
    return montar_uri_sip(usuario, local_.ip.to_string(), local_.porta, local_.protocolo);
}

std::shared_ptr<TransacaoCliente> Endpoint::enviar(Mensagem req) {
    auto st = std::make_shared<EstadoCliente>();
    st->endpoint = weak_from_this();
    st->invite = req.metodo == "INVITE";
    // RFC 3261 §9.1: o CANCEL leva o Via do topo do pedido que cancela, com o mesmo branch; a
    // transação dele se separa da do INVITE pelo método do CSeq.
    std::optional<std::string> branch_do_cancelado;
    std::optional<ErroSip> sem_branch;
    if (req.metodo == "CANCEL")
        if (auto v = via_do_topo(req); v.ok() && v->branch() && !v->branch()->empty())
            branch_do_cancelado = std::string(*v->branch());
    if (branch_do_cancelado) {
        st->branch = std::move(*branch_do_cancelado);
    } else {
        auto sorteio = novo_branch();
        if (!sorteio) sem_branch = ErroSip{TipoErroSip::transacao, sorteio.erro(), std::string(req.metodo)};
        st->branch = std::string(kCookieBranch) + (sorteio ? *sorteio : std::string());
        Via via;
        via.transporte = std::string(nome_protocolo(local_.protocolo));
        via.host = local_.ip.to_string();
        via.tipo_host = local_.ip.is_v6() ? TipoHost::ipv6 : TipoHost::ipv4;
        via.porta = local_.porta;
        via.parametros.push_back({"branch", st->branch});
        // RFC 3581: pedimos que a resposta volte à porta de onde saiu e que o Via diga onde nos viu.
        via.parametros.push_back({"rport", std::nullopt});
        req.adicionar_no_topo("Via", escrever(via));
    }
    if (!req.buscar("Max-Forwards")) req.adicionar("Max-Forwards", "70");
    if (!req.buscar("User-Agent")) req.adicionar("User-Agent", opcoes_.user_agent);
    st->requisicao = std::move(req);
    st->bruto = serializar(st->requisicao);
    auto ponta = std::make_shared<TransacaoCliente>(st);

    auto self = shared_from_this();
    asio::dispatch(interno_->strand, [self, st, sem_branch] {
        auto& in = *self->interno_;
        // Sem branch sorteado a transação nem começa: falha como num endpoint já encerrado.
        if (in.encerrado || sem_branch) {
            {
                std::lock_guard t(st->m);
                st->erro = sem_branch ? *sem_branch : in.motivo_fim;
            }
            st->respostas.fechar();
            return;
        }
        if (st->requisicao.metodo == "ACK") {
            enviar_bruto(*self, in, st->requisicao, st->bruto, self->central_);
            st->respostas.fechar();
            return;
        }
        bool confiavel = self->local_.protocolo != Protocolo::udp;
        Chave chave{st->branch, st->requisicao.metodo, {}};
        EntradaCliente e{st->invite ? std::variant<ClienteInvite, ClienteNaoInvite>(
                                          ClienteInvite(confiavel, self->opcoes_.timers))
                                    : std::variant<ClienteInvite, ClienteNaoInvite>(
                                          ClienteNaoInvite(confiavel, self->opcoes_.timers)),
                         st, {}, {}};
        auto [pos, _] = in.clientes.emplace(chave, std::move(e));
        auto acoes = std::visit([](auto& m) { return m.iniciar(); }, pos->second.maquina);
        executar_cliente(*self, in, chave, std::move(acoes));
    });
    return ponta;
}

asio::awaitable<std::optional<std::shared_ptr<TransacaoServidor>>> Endpoint::proxima_requisicao() {
    auto self = shared_from_this();
    auto& in = *interno_;
    for (;;) {
        {
            std::lock_guard trava(in.m_filas);
            if (in.filas_fechadas) co_return std::nullopt;
            for (auto& f : in.filas) {
                if (f.empty()) continue;
                auto t = std::move(f.front());
                f.pop_front();
                co_return t;
            }
        }
        std::optional<bool> toque;
        try {
            toque = co_await in.tocou.receber();
        } catch (const std::system_error& e) {
            if (e.code() != asio::error::operation_aborted) throw;
        }
        if (!toque) co_return std::nullopt;
    }
}

void Endpoint::definir_receptor_2xx(std::function<void(Mensagem)> receptor) {
    auto self = shared_from_this();
    asio::dispatch(interno_->strand, [self, r = std::move(receptor)]() mutable {
        self->interno_->receptor_2xx = std::move(r);
    });
}

void Endpoint::definir_ganchos_dialogo(GanchosDialogo ganchos) {
    auto self = shared_from_this();
    asio::dispatch(interno_->strand, [self, g = std::move(ganchos)]() mutable {
        self->interno_->ganchos = std::move(g);
    });
}

std::optional<EnderecoPublico> Endpoint::endereco_publico() const {
    std::lock_guard t(interno_->m_publico);
    return interno_->publico;
}

asio::awaitable<std::string> Endpoint::descrever() const {
    auto self = shared_from_this();
    // A lambda com captura fica fora da expressão do co_await (g++ 12 destrói duas vezes um
    // temporário com capturas criado ali dentro).
    auto ler_tabela = [self]() -> asio::awaitable<std::string> {
        std::string s;
        auto estado = [](auto& maquina) {
            return nome_estado(std::visit([](auto& m) { return m.estado(); }, maquina));
        };
        for (auto& [k, e] : self->interno_->clientes)
            s += fmt::format("{:<9} {:<11} cliente  {}\n", k.metodo, estado(e.maquina), k.branch);
        for (auto& [k, e] : self->interno_->servidores)
            s += fmt::format("{:<9} {:<11} servidor {}\n", k.metodo, estado(e.maquina), k.branch);
        co_return s;
    };
    co_return co_await asio::co_spawn(interno_->strand, std::move(ler_tabela), asio::use_awaitable);
}

nucleo::Resultado<std::string> Endpoint::novo_branch() { return nucleo::sortear_hex(10); }
// A tag local dos diálogos que o par abre: oito caracteres de A–Z, a–z e 0–9.
nucleo::Resultado<std::string> Endpoint::nova_tag() { return nucleo::sortear_alfanumerico(8); }
nucleo::Resultado<std::string> Endpoint::novo_call_id() {
    auto id = nucleo::sortear_hex(12);
    if (!id) return id;
    return *id + "@brivotui";
}

}  // namespace brivo::sip::pilha

#include "sip/pilha/endpoint_interno.hpp"

#include "diagnostico/log.hpp"
#include "sip/pilha/analisador.hpp"
#include "sip/pilha/cseq.hpp"
#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/serializador.hpp"
#include "sip/pilha/via.hpp"

#include <fmt/format.h>

namespace brivo::sip::pilha {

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
        LOG_DEBUG(alvo_log, "[sip] resposta {} descartada: Via que não é nosso", m.status);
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

/// Um INVITE já recusado (resposta final não-2xx) só espera o ACK (Completed) ou absorve as
/// repetições dele (Confirmed). É o primeiro a sair de uma tabela cheia: sem isso, INVITEs nunca
/// confirmados prendem uma vaga cada um por 64·T1. Tirá-lo só custa, se a recusa se perdeu no
/// caminho, tratar como novo o INVITE que o par repetir; o ACK que chegar depois é de ninguém.
bool dispensavel(const EntradaServidor& e) {
    auto* inv = std::get_if<ServidorInvite>(&e.maquina);
    if (!inv) return false;
    auto estado = inv->estado();
    return estado == EstadoTransacao::completed || estado == EstadoTransacao::confirmed;
}

/// Tira da tabela a mais antiga das transações dispensáveis que `escolher` aceita; false
/// quando não há nenhuma.
template <class Escolha>
bool liberar_vaga(Interno& in, Escolha escolher) {
    auto saida = in.servidores.end();
    for (auto it = in.servidores.begin(); it != in.servidores.end(); ++it)
        if (dispensavel(it->second) && escolher(it->second) && (saida == in.servidores.end() || it->second.ordem < saida->second.ordem))
            saida = it;
    if (saida == in.servidores.end()) return false;
    LOG_DEBUG(alvo_log, "[sip] tabela cheia: INVITE recusado de {} sai sem esperar o ACK", exibir(saida->second.estado->origem));
    cancelar_todos(saida->second.timers);
    in.servidores.erase(saida);
    return true;
}

/// Há vaga para uma transação nova de `origem`? Abre uma, se preciso, tirando um INVITE já
/// recusado: da mesma origem quando é a parte dela que acabou, de outra que não a central quando
/// é o total.
bool abrir_vaga(const Endpoint& ep, Interno& in, const EnderecoTransporte& origem) {
    const auto& o = ep.opcoes();
    if (transacoes_de(in, origem) >= o.max_transacoes_por_origem &&
        !liberar_vaga(in, [&](const EntradaServidor& e) { return e.estado->origem == origem; }))
        return false;
    // A parte de uma origem fica guardada para o endereço exato da central (IP, porta e
    // protocolo): quem manda de outra porta do mesmo IP (em UDP, qualquer um forja) nunca tira a
    // vaga das chamadas e dos pedidos dela. Com a parte dela guardada, a central nunca acha o
    // total cheio.
    const auto reserva = origem == ep.central() ? 0 : std::min(o.max_transacoes_servidor, o.max_transacoes_por_origem);
    if (in.servidores.size() < o.max_transacoes_servidor - reserva) return true;
    return liberar_vaga(in, [&](const EntradaServidor& e) { return !(e.estado->origem == ep.central()); });
}

/// Põe a requisição nova na fila do seu tipo; false quando ela está cheia.
bool enfileirar(Interno& in, std::shared_ptr<TransacaoServidor> t) {
    const auto& req = t->requisicao();
    auto para = to(req);
    std::size_t tipo = para.ok() && para->tag() && !para->tag()->empty() ? 0 : req.metodo == "INVITE" ? 2 : 1;
    if (in.filas_fechadas || in.filas[tipo].size() >= vagas_por_fila) return false;
    in.filas[tipo].push_back(std::move(t));
    acordar_leitores(in, 1u << tipo);
    return true;
}

/// Em UDP só a central fala conosco (em qualquer porta). Quem mais mandar um pedido não recebe
/// resposta alguma, nem a de um pedido malformado: responder confirmaria a quem varre a rede que
/// há um telefone aqui, e a resposta iria para uma origem que qualquer um forja.
bool origem_aceita(const Endpoint& ep, const EnderecoTransporte& origem) {
    return origem.protocolo != Protocolo::udp || origem.ip == ep.central().ip;
}

void receber_requisicao(Endpoint& ep, Interno& in, Mensagem m, const EnderecoTransporte& origem) {
    // O resto cai antes de criar estado.
    if (!origem_aceita(ep, origem)) {
        LOG_DEBUG(alvo_log, "[sip] {} de {} descartado: não é a central", m.metodo, exibir(origem));
        return;
    }
    marcar_origem(m, origem);
    bool ack = m.metodo == "ACK";
    if (ack) {
        // O ACK de um 2xx nosso para a repetição do 2xx (§13.3.1.4). Ele é uma transação à parte
        // (§17.1.1.3), mas um par sem branch (RFC 2543) o manda com a chave do INVITE: por isso
        // a repetição para aqui, antes de procurar a transação.
        if (auto k = chave_repeticao(m)) in.repeticoes.erase(*k);
        if (in.ganchos.ack) in.ganchos.ack(m);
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
    if (!abrir_vaga(ep, in, origem)) {
        LOG_WARN(alvo_log, "[sip] tabela de transações cheia; {} de {} recebe 503", m.metodo, exibir(origem));
        responder_sem_estado(ep, in, m, origem, 503);
        return;
    }
    auto st = std::make_shared<EstadoServidor>();
    st->endpoint = ep.weak_from_this();
    st->requisicao = std::move(m);
    st->origem = origem;
    auto tag = ep.nova_tag();
    if (!tag) {
        LOG_WARN(alvo_log, "[sip] {} de {} descartado: {}", st->requisicao.metodo, exibir(origem), tag.erro());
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
                      st, {}, 0, {}, {}, in.proxima_ordem++};
    auto [pos, _] = in.servidores.emplace(*chave, std::move(e));
    auto acoes = std::visit([](auto& maq) { return maq.iniciar(); }, pos->second.maquina);
    executar_servidor(ep, in, *chave, std::move(acoes));
    if (repetida_por_outro_caminho) {
        // A resposta vai pela transação nova, que absorve as repetições deste caminho.
        LOG_DEBUG(alvo_log, "[sip] {} de {} mesclado: 482", st->requisicao.metodo, exibir(origem));
        auto r = montar_resposta_para(st->requisicao, st->tag, 482, {});
        st.reset();
        responder_servidor(ep, in, *chave, std::move(r));
        return;
    }
    if (!enfileirar(in, std::make_shared<TransacaoServidor>(st))) {
        auto r = montar_resposta_para(st->requisicao, st->tag, 503, {});
        responder_servidor(ep, in, *chave, std::move(r));
    }
}

}  // namespace

void receber(Endpoint& ep, Interno& in, std::string bruto, const EnderecoTransporte& origem) {
    nucleo::conferir_strand(in.strand, "endpoint: receber");
    if (in.encerrado) return;
    auto r = analisar_mensagem(bruto);
    if (!r.ok()) {
        auto status = status_para_falha(r.erro());
        LOG_DEBUG(alvo_log, "[sip] mensagem de {} descartada: {}", exibir(origem), descrever(r.erro().tipo));
        if (status && r.erro().parcial && origem_aceita(ep, origem))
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

}  // namespace brivo::sip::pilha

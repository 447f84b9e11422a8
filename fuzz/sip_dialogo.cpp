// Alvo de libFuzzer: a camada de diálogos diante de mensagens hostis da central (tags erradas,
// CSeq aos saltos, To tags repetidas em ramos diferentes, pedidos e respostas fora de ordem).
// Um INVITE nosso abre a conversa; a entrada é uma sequência de mensagens separadas por uma
// linha "==", com marcadores trocados pelos valores verdadeiros da conversa (para que o fuzzer
// acerte os diálogos): @VIA@ e @CSEQ@ (do nosso último pedido), @IVIA@ e @ICSEQ@ (do nosso
// INVITE), @CALLID@ e @FTAG@ (Call-ID e tag do From do nosso INVITE), @LTAG@ (a tag local do
// último diálogo servidor). Uma linha "!reinvite", "!refer", "!bye" ou "!cancelar" faz o nosso lado pedir.
// Tudo roda num io_context sem threads, sem relógio passando. No fim, a conversa é encerrada
// pelo caminho normal e a tabela de diálogos tem de ficar vazia.
#include "nucleo/canal.hpp"
#include "sip/dialogo/camada.hpp"
#include "sip/pilha/analisador.hpp"
#include "sip/pilha/cseq.hpp"
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/serializador.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace brivo;
using namespace brivo::sip::pilha;
using namespace brivo::sip::dialogo;

namespace {

const EnderecoTransporte local_falso{Protocolo::udp, asio::ip::make_address("127.0.0.1"), 5070};
const EnderecoTransporte central_falsa{Protocolo::udp, asio::ip::make_address("127.0.0.9"), 5060};

class TransporteMemoria final : public Transporte {
public:
    EnderecoTransporte local() const override { return local_falso; }
    std::optional<EnderecoTransporte> remoto() const override { return std::nullopt; }
    void iniciar(ReceptorTransporte r) override { receptor = std::move(r); }
    void enviar(std::string bytes, const EnderecoTransporte&) override { enviados.push_back(std::move(bytes)); }
    void fechar() override {}

    ReceptorTransporte receptor;
    std::vector<std::string> enviados;
};

void trocar_todos(std::string& s, std::string_view de, const std::string& para) {
    for (auto p = s.find(de); p != std::string::npos; p = s.find(de, p + para.size())) s.replace(p, de.size(), para);
}

struct Conversa {
    asio::io_context io;
    std::shared_ptr<TransporteMemoria> t = std::make_shared<TransporteMemoria>();
    std::shared_ptr<Endpoint> ep;
    std::shared_ptr<CamadaDialogos> camada;
    std::pair<EmissorEventos, nucleo::ReceptorFila<EventoDialogo>> eventos = nucleo::canal_ilimitado<EventoDialogo>();
    std::shared_ptr<DialogoCliente> cliente;
    std::vector<std::pair<std::shared_ptr<DialogoServidor>, std::uint32_t>> servidores;  // e o CSeq do INVITE
    std::string call_id, tag_from, tag_servidor;

    Conversa() {
        OpcoesEndpoint o;
        ep = Endpoint::criar(io.get_executor(), o, t, central_falsa);
        asio::co_spawn(io, ep->executar(), asio::detached);
        camada = CamadaDialogos::criar(ep);
        auto agente = [this]() -> asio::awaitable<void> {
            for (;;) {
                auto tx = co_await camada->proximo_convite();
                if (!tx) co_return;
                co_await atender(*tx);
            }
        };
        asio::co_spawn(io, std::move(agente), asio::detached);
    }

    // O que o agente faz com um INVITE novo (a camada já roteou os de dentro de um diálogo):
    // abre um diálogo servidor (toca, e aceita ou recusa pelo CSeq); sem diálogo, a camada já
    // respondeu 481.
    asio::awaitable<void> atender(std::shared_ptr<TransacaoServidor> tx) {
        const auto& req = tx->requisicao();
        if (auto s = co_await camada->servidor(tx, eventos.first); s.ok()) {
            tag_servidor = (*s)->id() ? (*s)->id()->tag_local : std::string();
            (void)co_await (*s)->tocar();
            auto n = cseq(req);
            if (n.ok() && n->numero % 2 == 0)
                (void)co_await (*s)->aceitar({}, "v=0\r\n");
            else
                (void)co_await (*s)->rejeitar(486);
            servidores.emplace_back(*s, n.ok() ? n->numero : 0);
        }
    }

    void girar() {
        io.restart();
        io.poll();
        while (auto e = eventos.second.tentar_receber())
            if (e->transacao) e->transacao->responder(e->transacao->montar_resposta(200));
        io.restart();
        io.poll();
    }

    std::optional<Mensagem> ultimo_pedido() const {
        for (auto it = t->enviados.rbegin(); it != t->enviados.rend(); ++it) {
            auto m = analisar_mensagem(*it);
            if (m.ok() && m->eh_requisicao() && m->metodo != "ACK") return std::move(*m);
        }
        return std::nullopt;
    }

    void injetar(std::string bruto) {
        if (t->receptor.ao_receber) t->receptor.ao_receber(std::move(bruto), central_falsa);
        girar();
    }

    // Responde `status` ao pedido `req` como a central (tag "fim" no To quando faltar).
    void responder(const Mensagem& req, std::uint16_t status) {
        auto r = Mensagem::nova_resposta(status);
        for (auto nome : {"Via", "From", "Call-ID", "CSeq"})
            if (auto v = req.valor(nome)) r.adicionar(nome, std::string(*v));
        auto to = std::string(req.valor("To").value_or(""));
        r.adicionar("To", to.find(";tag=") == std::string::npos ? to + ";tag=fim" : to);
        if (status < 300) r.adicionar("Contact", "<sip:200@127.0.0.9:5060>");
        injetar(serializar(r));
    }

    void pedir(std::string_view comando) {
        auto d = cliente;
        if (comando == "!bye") {
            auto f = [d]() -> asio::awaitable<void> { (void)co_await d->bye(); };
            asio::co_spawn(io, std::move(f), asio::detached);
        } else if (comando == "!cancelar") {
            auto f = [d]() -> asio::awaitable<void> { (void)co_await d->cancelar(); };
            asio::co_spawn(io, std::move(f), asio::detached);
        } else {
            std::string metodo = comando == "!refer" ? "REFER" : "INVITE";
            std::vector<Cabecalho> extras;
            if (metodo == "REFER") extras.emplace_back("Refer-To", "<sip:300@central.teste>");
            auto f = [d, metodo, extras]() -> asio::awaitable<void> {
                (void)co_await d->requisicao(metodo, extras, metodo == "INVITE" ? "v=0\r\n" : "");
            };
            asio::co_spawn(io, std::move(f), asio::detached);
        }
        girar();
    }

    void mensagem(std::string bruto) {
        while (!bruto.empty() && (bruto.back() == '\n' || bruto.back() == '\r')) bruto.pop_back();
        if (!bruto.empty() && bruto.front() == '!') {
            pedir(bruto);
            return;
        }
        // Linhas terminadas em LF viram CRLF; o corpo vai como veio.
        std::string crlf;
        for (char c : bruto) {
            if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
            crlf += c;
        }
        crlf += "\r\n\r\n";
        if (auto p = ultimo_pedido()) {
            trocar_todos(crlf, "@VIA@", std::string(p->valor("Via").value_or("")));
            trocar_todos(crlf, "@CSEQ@", std::string(p->valor("CSeq").value_or("")));
        }
        if (auto i = primeiro_invite()) {
            trocar_todos(crlf, "@IVIA@", std::string(i->valor("Via").value_or("")));
            trocar_todos(crlf, "@ICSEQ@", std::string(i->valor("CSeq").value_or("")));
        }
        trocar_todos(crlf, "@CALLID@", call_id);
        trocar_todos(crlf, "@FTAG@", tag_from);
        trocar_todos(crlf, "@LTAG@", tag_servidor);
        injetar(std::move(crlf));
    }

    // Fecha pelo caminho normal: a central recusa um INVITE ainda sem final, todo diálogo
    // estabelecido manda BYE (o servidor esperando ACK recebe o ACK antes) e cada BYE é aceito.
    void encerrar() {
        for (auto& [s, numero] : servidores) {
            if (s->fase() != Fase::wait_ack || !s->id()) continue;
            auto id = *s->id();
            std::string ack = "ACK sip:7001@127.0.0.1:5070 SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bKfimack" + id.tag_local + "\r\n"
                              "From: <sip:200@central.teste>;tag=" + id.tag_remota + "\r\n"
                              "To: <sip:7001@central.teste>;tag=" + id.tag_local + "\r\n"
                              "Call-ID: " + id.call_id + "\r\nCSeq: " + std::to_string(numero) +
                              " ACK\r\nContent-Length: 0\r\n\r\n";
            injetar(std::move(ack));
        }
        if (auto inv = primeiro_invite(); inv && cliente->fase() != Fase::confirmed &&
                                          cliente->fase() != Fase::terminated)
            responder(*inv, 486);
        std::vector<std::shared_ptr<DialogoConvite>> vivos{cliente};
        for (auto& [s, _] : servidores) vivos.push_back(s);
        for (auto& d : vivos) {
            if (d->fase() == Fase::terminated) continue;
            auto f = [d]() -> asio::awaitable<void> { (void)co_await d->bye(); };
            asio::co_spawn(io, std::move(f), asio::detached);
            girar();
        }
        // Cada BYE nosso recebe 200, montado das linhas como saíram: a Request-URI vem do
        // Contact do par e pode nem ser lida de volta.
        for (std::size_t i = 0; i < t->enviados.size(); ++i) {
            const auto bye = t->enviados[i];
            if (bye.rfind("BYE ", 0) != 0) continue;
            std::string r = "SIP/2.0 200 OK\r\n";
            for (std::size_t p = 0, fim; (fim = bye.find("\r\n", p)) != std::string::npos && fim > p; p = fim + 2)
                for (const char* nome : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"})
                    if (bye.compare(p, std::strlen(nome), nome) == 0) r += bye.substr(p, fim - p + 2);
            injetar(r + "Content-Length: 0\r\n\r\n");
        }
        if (camada->quantos() != 0) std::abort();  // um diálogo ficou para trás
        ep->fechar();
        girar();
    }

    std::optional<Mensagem> primeiro_invite() const {
        for (auto& b : t->enviados) {
            auto m = analisar_mensagem(b);
            if (m.ok() && m->eh_requisicao() && m->metodo == "INVITE") return std::move(*m);
        }
        return std::nullopt;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    if (tamanho > 16384) return 0;
    Conversa c;
    OpcoesConvite o;
    o.destino = montar_uri_sip("200", "central.teste", std::nullopt, Protocolo::udp);
    o.origem = montar_uri_sip("7001", "central.teste", std::nullopt, Protocolo::udp);
    o.contato = c.ep->contato("7001");
    o.corpo = "v=0\r\n";
    auto ini = c.camada->convidar(std::move(o), c.eventos.first);
    if (!ini.ok()) return 0;
    c.cliente = ini->dialogo;
    c.girar();
    auto invite = c.primeiro_invite();
    if (!invite) std::abort();
    c.call_id = std::string(invite->valor("Call-ID").value_or(""));
    if (auto f = from(*invite); f.ok() && f->tag()) c.tag_from = std::string(*f->tag());

    std::string entrada(reinterpret_cast<const char*>(dados), tamanho);
    std::size_t inicio = 0;
    for (int n = 0; n < 64 && inicio <= entrada.size(); ++n) {
        auto fim = entrada.find("\n==\n", inicio);
        auto parte = entrada.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
        c.mensagem(std::move(parte));
        if (fim == std::string::npos) break;
        inicio = fim + 4;
    }
    c.encerrar();
    return 0;
}

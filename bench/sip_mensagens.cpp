// Leitura e escrita de mensagens SIP típicas: mensagens por segundo (items_per_second) e
// alocações por mensagem (contadas substituindo o operator new deste executável).
#include "sip/pilha/analisador.hpp"
#include "sip/pilha/serializador.hpp"
#include "sip/pilha/via.hpp"

#include "contador_alocacoes.hpp"

#include <benchmark/benchmark.h>

using brivo::bench::alocacoes;

namespace {

using namespace brivo::sip::pilha;

// Um INVITE como o que o softphone manda, com SDP de G.711 (cerca de 700 bytes).
const std::string invite_bruto =
    "INVITE sip:2002@pbx.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.34:52110;rport;branch=z9hG4bKPj6c3a91f2e0b94d7e\r\n"
    "Max-Forwards: 70\r\n"
    "From: \"Ramal 7001\" <sip:7001@pbx.example.com>;tag=a8f3Kq2z\r\n"
    "To: <sip:2002@pbx.example.com>\r\n"
    "Contact: <sip:7001@192.168.1.34:52110>\r\n"
    "Call-ID: 5f2c8e4a-91d3-4b7a-a0c2-7e3f19b6d852\r\n"
    "CSeq: 21 INVITE\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, REFER, NOTIFY\r\n"
    "User-Agent: BrivoTui/0.1.12\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 216\r\n"
    "\r\n"
    "v=0\r\n"
    "o=- 3911206418 3911206418 IN IP4 192.168.1.34\r\n"
    "s=BrivoTui\r\n"
    "c=IN IP4 192.168.1.34\r\n"
    "t=0 0\r\n"
    "m=audio 40012 RTP/AVP 0 8 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=sendrecv\r\n";

// Headers only: Content-Length is 0 and the text ends at the blank line, so reading it leaves out
// the body work that the INVITE with its SDP brings. Any edit to this text changes the figures of
// the three benchmarks that use it.
const std::string ok_register_bruto =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 192.168.1.34:52110;rport=52110;branch=z9hG4bKPj0d1e2f;received=203.0.113.7\r\n"
    "From: <sip:7001@pbx.example.com>;tag=a8f3Kq2z\r\n"
    "To: <sip:7001@pbx.example.com>;tag=5c3edf94e38cacb53dfd61edea554e5a.3182bd68\r\n"
    "Call-ID: 0b9e7c11-4f3a-4e8e-9d55-2a7f0c6e1b34\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:7001@192.168.1.34:52110>;expires=300\r\n"
    "Server: kamailio (5.6.3 (x86_64/linux))\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// Times parsing alone: the text is built beforehand, and each result dies at the end of its
// iteration, so freeing the message is part of the measured time.
void ler(benchmark::State& estado, const std::string& bruto) {
    // The counter is a running total, so only the difference from this reading matters: 3000 more
    // after 1000 iterations gives 3.0 per message.
    auto antes = alocacoes();
    for (auto _ : estado) {
        auto m = analisar_mensagem(bruto);
        // Without this the optimizer could drop work whose result nobody reads.
        benchmark::DoNotOptimize(m);
    }
    estado.SetItemsProcessed(estado.iterations());
    // The size is cast to a signed type to match the iteration count; the product yields bytes per
    // second next to messages per second.
    estado.SetBytesProcessed(estado.iterations() * static_cast<std::int64_t>(bruto.size()));
    estado.counters["alocacoes_por_msg"] =
        static_cast<double>(alocacoes() - antes) / static_cast<double>(estado.iterations());
}

// Parses once, before both the loop and the first counter reading, so the time and the allocations
// reported belong to serializar and to releasing its text.
void escrever_msg(benchmark::State& estado, const std::string& bruto) {
    auto m = analisar_mensagem(bruto).valor();
    auto antes = alocacoes();
    for (auto _ : estado) {
        auto texto = serializar(m);
        benchmark::DoNotOptimize(texto);
    }
    estado.SetItemsProcessed(estado.iterations());
    estado.counters["alocacoes_por_msg"] =
        static_cast<double>(alocacoes() - antes) / static_cast<double>(estado.iterations());
}

// BENCHMARK registers functions that take just the state, so these wrappers bind each message to
// the shared loops.
void BM_ler_invite(benchmark::State& e) { ler(e, invite_bruto); }
void BM_ler_200_register(benchmark::State& e) { ler(e, ok_register_bruto); }
void BM_escrever_invite(benchmark::State& e) { escrever_msg(e, invite_bruto); }
void BM_escrever_200_register(benchmark::State& e) { escrever_msg(e, ok_register_bruto); }
// O caminho de uma resposta recebida: ler e consultar o Via do topo.
void BM_ler_200_register_e_via(benchmark::State& e) {
    auto antes = alocacoes();
    for (auto _ : e) {
        auto m = analisar_mensagem(ok_register_bruto);
        // The dereference relies on ok_register_bruto being a message the parser accepts. The gap
        // between this benchmark and BM_ler_200_register is the cost of the Via lookup.
        auto v = via_do_topo(*m);
        benchmark::DoNotOptimize(v);
    }
    e.SetItemsProcessed(e.iterations());
    e.counters["alocacoes_por_msg"] = static_cast<double>(alocacoes() - antes) / static_cast<double>(e.iterations());
}

// No iteration count is fixed here, so the library picks one for each benchmark; the allocation
// counters stay comparable because they are divided by it.
BENCHMARK(BM_ler_invite);
BENCHMARK(BM_ler_200_register);
BENCHMARK(BM_ler_200_register_e_via);
BENCHMARK(BM_escrever_invite);
BENCHMARK(BM_escrever_200_register);

}  // namespace
